// Reading planted data files (FIFOs, devices, links, oversized files) without
// blocking, and writing private files atomically without following links.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "common/atomicfile.h"
#include "common/jsonfile.h"
#include "common/regularfile.h"
#include "plantedpaths.h"

namespace
{
    // Limit for the table-driven reads below, whose rows sit on both sides of it: 4096 bytes are
    // accepted, 4097 refused.
    constexpr qint64 kCap = 4096;

    // A failed ASSERT returns from this helper only, which is why it must be void; the calling
    // test records the failure but runs on.
    void writeBytes(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // A file that cannot be opened gives empty bytes, the same as an empty file, so compare the
    // result with non-empty text.
    QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // lstat judges a link itself and not its target. The mask drops the file type bits, and 0
    // stands for a path that cannot be examined.
    unsigned modeOf(const QString &path)
    {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
    }

    // What can stand at the path under test: plant() creates it and pathToRead() gives the path to
    // ask for, which differs from the planted one in a single case.
    enum class Form
    {
        Regular,
        AtTheCap,
        Missing,
        Fifo,
        LinkToDevZero,
        Folder,
        AboveTheCap,
        LinkToRegular,
        DanglingLink,
        UnderARegularFile, // the path names an entry inside a regular file
    };

    // Puts the form at `path`; `outside` is a regular file beside it.
    void plant(Form form, const QString &path, const QString &outside)
    {
        switch (form)
        {
        case Form::Regular:
            writeBytes(path, "{\"a\":1}");
            break;
        case Form::AtTheCap:
            writeBytes(path, QByteArray(kCap, ' '));
            break;
        // Nothing is created; the fresh temporary folder leaves the path absent.
        case Form::Missing:
            break;
        case Form::Fifo:
            ASSERT_TRUE(plantPath(PlantedPath::Fifo, path));
            break;
        case Form::LinkToDevZero:
            ASSERT_TRUE(plantPath(PlantedPath::LinkToDevZero, path));
            break;
        case Form::Folder:
            ASSERT_TRUE(plantPath(PlantedPath::Folder, path));
            break;
        case Form::AboveTheCap:
            ASSERT_TRUE(plantPath(PlantedPath::SparseFile, path, {}, kCap + 1));
            break;
        case Form::LinkToRegular:
            ASSERT_TRUE(plantPath(PlantedPath::LinkTo, path, outside));
            break;
        case Form::DanglingLink:
            // The target is a name that plant() never creates, so the link leads nowhere.
            ASSERT_TRUE(plantPath(PlantedPath::DanglingLink, path, outside + ".gone"));
            break;
        case Form::UnderARegularFile:
            writeBytes(path, "{}");
            break;
        }
    }

    QString pathToRead(Form form, const QString &planted)
    {
        // Asking for "data.json/inside.json" while data.json is a file makes the system report
        // ENOTDIR and not ENOENT. The table expects Missing for both.
        return form == Form::UnderARegularFile ? planted + "/inside.json" : planted;
    }

    // Puts `seam` in place for the life of the object.
    struct ReadSeam
    {
        explicit ReadSeam(std::function<void(ReadMoment, const QString &)> seam)
        {
            // The seam is set through a free function and so is shared state. The destructor
            // installs an empty one and does not restore an earlier seam, so two of these objects
            // must not overlap.
            setRegularFileReadSeam(std::move(seam));
        }
        ~ReadSeam() { setRegularFileReadSeam({}); }
        // A copy would clear the seam when it is destroyed, while the first object still counts on
        // it.
        ReadSeam(const ReadSeam &) = delete;
        ReadSeam &operator=(const ReadSeam &) = delete;
    };

    // Opened with Append so that the bytes already there stay and the size grows by exactly count.
    void appendBytes(const QString &path, qint64 count)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        ASSERT_EQ(file.write(QByteArray(count, 'x')), count);
    }
}

// Each row gets its own temporary folder, so nothing planted for one can affect the next. Besides
// the refusal itself, the row checks that isRead(), the bytes and the reason agree with it.
TEST(RegularFile, OnlyRegularFilesUpToTheCapAreRead)
{
    struct Row
    {
        const char *name;
        Form form;
        LinkRule links;
        FileRefusal refusal;
    };
    // With LinkRule::Follow a link is judged by what it leads to, so /dev/zero gives NotRegular. A
    // link to nothing still gives Link and not Missing, which keeps it apart from a path where
    // nothing stands.
    const Row rows[] = {
        {"a regular file", Form::Regular, LinkRule::Refuse, FileRefusal::None},
        {"a file at the cap", Form::AtTheCap, LinkRule::Refuse, FileRefusal::None},
        {"nothing", Form::Missing, LinkRule::Follow, FileRefusal::Missing},
        {"a FIFO", Form::Fifo, LinkRule::Follow, FileRefusal::NotRegular},
        {"a link to /dev/zero", Form::LinkToDevZero, LinkRule::Follow, FileRefusal::NotRegular},
        {"a folder", Form::Folder, LinkRule::Follow, FileRefusal::NotRegular},
        {"one byte above the cap", Form::AboveTheCap, LinkRule::Follow, FileRefusal::TooLarge},
        {"a link to a file, followed", Form::LinkToRegular, LinkRule::Follow, FileRefusal::None},
        {"a link to a file, refused", Form::LinkToRegular, LinkRule::Refuse, FileRefusal::Link},
        {"a link to nothing", Form::DanglingLink, LinkRule::Follow, FileRefusal::Link},
        {"inside a regular file", Form::UnderARegularFile, LinkRule::Follow, FileRefusal::Missing},
        {"inside a regular file, links refused", Form::UnderARegularFile, LinkRule::Refuse, FileRefusal::Missing},
    };
    for (const Row &row : rows)
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("data.json");
        const QString outside = dir.filePath("outside.json");
        writeBytes(outside, "{\"outside\":true}");
        plant(row.form, path, outside);
        // A FIFO would block an ordinary open until someone writes to it;
        // this returns (the test would hang otherwise).
        const RegularFileRead read = readRegularFile(pathToRead(row.form, path), kCap, row.links);
        EXPECT_EQ(read.refusal, row.refusal) << row.name << ": " << read.reason.toStdString();
        EXPECT_EQ(read.isRead(), row.refusal == FileRefusal::None) << row.name;
        // Empty bytes can stand for "not read" here because the rows that are read have content.
        EXPECT_EQ(read.bytes.isEmpty(), !read.isRead()) << row.name;
        // A missing file comes back without a reason text; the other refusals must carry one.
        const bool needsReason = row.refusal != FileRefusal::None && row.refusal != FileRefusal::Missing;
        EXPECT_EQ(read.reason.isEmpty(), !needsReason) << row.name;
        EXPECT_EQ(readAll(outside), "{\"outside\":true}") << row.name;
    }
}

// The size the system reports is not trusted for the read: a file that says
// 0 (as those of /proc do) or that grows after it was measured is read up to
// one byte past the cap and refused there, never cut at the cap.
TEST(RegularFile, TheCapHoldsWhateverSizeTheFileReports)
{
    // The status text is longer than 64 bytes, so this read must end in a refusal and not in the
    // first 64 bytes. The second read has a cap of 1 MiB, and its closing newline shows that the
    // end was not lost.
    const RegularFileRead small = readRegularFile("/proc/self/status", 64);
    EXPECT_EQ(small.refusal, FileRefusal::TooLarge) << small.bytes.size() << " bytes read";
    const RegularFileRead whole = readRegularFile("/proc/self/status", 1 << 20);
    ASSERT_TRUE(whole.isRead()) << whole.reason.toStdString();
    EXPECT_TRUE(whole.bytes.startsWith("Name:")) << whole.bytes.left(40).toStdString();
    EXPECT_TRUE(whole.bytes.endsWith('\n'));

    struct Row
    {
        const char *name;
        // When the file grows: Judged comes after the path was checked and before the open, Opened
        // once the file is open.
        ReadMoment moment;
        qint64 startBytes;
        qint64 grownBy;
        FileRefusal refusal;
    };
    // The sums decide the outcome: 10 + 4096 = 4106 and 4096 + 1 = 4097 are over the cap, while 10
    // + 4086 = 4096 just fits and must be read.
    const Row rows[] = {
        {"grown past the cap before the open", ReadMoment::Judged, 10, kCap, FileRefusal::TooLarge},
        {"grown past the cap while read", ReadMoment::Opened, 10, kCap, FileRefusal::TooLarge},
        {"grown by one byte past the cap while read", ReadMoment::Opened, kCap, 1, FileRefusal::TooLarge},
        {"grown up to the cap while read", ReadMoment::Opened, 10, kCap - 10, FileRefusal::None},
    };
    for (const Row &row : rows)
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("data.json");
        writeBytes(path, QByteArray(row.startBytes, ' '));
        // The seam is called at more than one moment, so the filter makes the file grow at the
        // row's moment only. The object must stay alive until the read has returned.
        const ReadSeam seam([&](ReadMoment moment, const QString &) {
            if (moment == row.moment)
                appendBytes(path, row.grownBy);
        });
        const RegularFileRead read = readRegularFile(path, kCap);
        EXPECT_EQ(read.refusal, row.refusal) << row.name << ": " << read.bytes.size() << " bytes read";
        if (row.refusal == FileRefusal::None)
        {
            // All 4096 bytes are expected, not just the 10 that were there when the file was
            // measured.
            EXPECT_EQ(read.bytes.size(), row.startBytes + row.grownBy) << row.name;
        }
    }
}

// A FIFO put in place of the file between the check and the open is refused
// at once: an ordinary open would wait for a writer that never comes.
TEST(RegularFile, AFifoSwappedInAfterTheCheckIsNotWaitedOn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("data.json");
    writeBytes(path, "{\"a\":1}");
    // The path passes the check as a regular file and is a FIFO by the time it is opened, so only
    // a test made on the opened file can give NotRegular.
    const ReadSeam seam([&](ReadMoment moment, const QString &) {
        if (moment == ReadMoment::Judged)
        {
            ASSERT_TRUE(QFile::remove(path));
            ASSERT_TRUE(plantPath(PlantedPath::Fifo, path));
        }
    });
    // Runs on another thread so that this one can time out. The future of std::async waits for its
    // task when destroyed, so a hung read has to be released before the test can leave.
    std::future<RegularFileRead> read = std::async(std::launch::async, [&] { return readRegularFile(path, kCap); });
    if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    {
        // Hung in the open: a writer lets it go, so that the test ends.
        const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        read.wait();
        if (writer >= 0)
            ::close(writer);
        FAIL() << "the read waited on the FIFO";
    }
    const RegularFileRead result = read.get();
    EXPECT_EQ(result.refusal, FileRefusal::NotRegular) << result.reason.toStdString();
}

// A value is expected only with Read and a reason only with Refused; Blank, for empty or
// whitespace-only files, has neither.
TEST(RegularFile, JsonFilesAreBoundedInSizeAndDepth)
{
    struct Row
    {
        const char *name;
        QByteArray text;
        JsonFileRead::Status status;
    };
    // The nested row is 4000 bytes, below the 4096 cap, so its depth is what gets it refused. The
    // last row is a valid empty array of 4098 bytes, so there only the size can be the cause.
    const Row rows[] = {
        {"an object", "{\"a\":[1,2]}", JsonFileRead::Status::Read},
        {"blank", " \n\t", JsonFileRead::Status::Blank},
        {"empty", "", JsonFileRead::Status::Blank},
        {"garbage", "\x01\x02garbage", JsonFileRead::Status::Refused},
        {"cut short", "{\"a\":[1,", JsonFileRead::Status::Refused},
        {"nested 2000 deep", QByteArray(2000, '[') + QByteArray(2000, ']'), JsonFileRead::Status::Refused},
        {"above the cap", "[" + QByteArray(kCap, ' ') + "]", JsonFileRead::Status::Refused},
    };
    for (const Row &row : rows)
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("data.json");
        writeBytes(path, row.text);
        const JsonFileRead read = readJsonFile(path, kCap);
        EXPECT_EQ(read.status, row.status) << row.name;
        EXPECT_EQ(read.value.has_value(), row.status == JsonFileRead::Status::Read) << row.name;
        EXPECT_EQ(read.reason.isEmpty(), row.status != JsonFileRead::Status::Refused) << row.name;
    }
}

// Writes the same path three times: into folders that do not exist yet, over a file with wider
// permissions, and over a link.
TEST(AtomicFile, ReplacesALinkAndWritesPrivateFiles)
{
    QTemporaryDir dir;
    const QString outside = dir.filePath("outside.txt");
    writeBytes(outside, "the user's own file");
    const QString folder = dir.filePath("made/here");
    const QString path = folder + "/session.json";
    // Neither "made" nor "made/here" exists yet, so the write has to create both, and each is
    // expected to be closed to other users.
    ASSERT_TRUE(writeFileAtomically(path, "first"));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(dir.filePath("made")), 0700u);

    // An older file readable by all becomes private with the next write.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::Permissions(0x6644)));
    // The Qt flags 0x6644 amount to mode 0644, so the 0600 expected next shows that the old file's
    // mode is not carried over.
    ASSERT_TRUE(writeFileAtomically(path, "second"));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(readAll(path), "second");

    // A link planted at the path is replaced; its target is not written.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::link(outside, path));
    ASSERT_TRUE(writeFileAtomically(path, "third"));
    // Checking the content alone would not do: writing through the link would also make the path
    // read "third". The link must be gone and its target unchanged.
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(readAll(path), "third");
    EXPECT_EQ(readAll(outside), "the user's own file");
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 1);
}

// The plain name with the suffix is already taken, so the file must go to the next free one, "-2",
// and the earlier file keeps its content. A second call finds no source and returns an empty
// optional.
TEST(AtomicFile, MoveAsideNeverReplaces)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("session.json");
    writeBytes(path, "one");
    writeBytes(path + ".refused-x", "an earlier refused file");
    const std::optional<QString> kept = moveAside(path, "refused-x");
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, path + ".refused-x-2");
    EXPECT_EQ(readAll(*kept), "one");
    EXPECT_EQ(readAll(path + ".refused-x"), "an earlier refused file");
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(moveAside(path, "refused-x")); // nothing left to move
}
