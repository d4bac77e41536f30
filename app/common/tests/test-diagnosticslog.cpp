/*
 * Checks the diagnostic log from a single line up to the file on disk: field order, trimming,
 * permissions, writers on several threads and odd things standing at the log's path. The first two
 * tests only build a line and compare it. The others make a temporary folder, put a log or
 * something else in place where needed, call logCorvaneDiagnostic and look at what is on disk
 * afterwards. The helpers handle raw bytes and modes directly, so the expected state does not
 * depend on the logging code.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "common/diagnosticslog.h"
#include "common/jsonreader.h"
#include "plantedpaths.h"

namespace
{
    // A file that cannot be opened reads as empty, so a missing log shows up in the comparisons
    // that follow.
    QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The ASSERT macros need a function returning void. A failure here leaves only this helper;
    // the calling test goes on.
    void writeBytes(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    unsigned modeOf(const QString &path)
    {
        struct stat info {};
        // lstat reports a link's own mode and not its target's. 0 stands for a path that could not
        // be examined.
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
    }

    // A log whose bytes are all distinct from their neighbours' positions, so
    // a cut at the wrong place shows.
    QByteArray patternedLog(qint64 size)
    {
        // `size` must be at least 1, because the last byte is overwritten below.
        QByteArray bytes(size, '\0');
        // The letters a to w repeat every 23 bytes, so a cut that is off by anything but a
        // multiple of 23 changes the kept bytes.
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = static_cast<char>('a' + (i % 23));
        // This is the only newline, and it lets the next record start on a line of its own.
        bytes[size - 1] = '\n';
        return bytes;
    }
}

TEST(DiagnosticsLog, LineHoldsTimeEventThenFieldsInCallerOrder)
{
    DiagnosticFields fields = DiagnosticFields::object();
    fields["modelId"] = QStringLiteral("qwen3_8b_q3km");
    fields["error"] = QStringLiteral("HTTP 404 from Hugging Face");
    // The numbers check formatting: 8.2 must not gain digits, and 0.0 must keep its decimal part.
    // The null below must be written, not left out.
    fields["paramsB"] = 8.2;
    fields["rssMb"] = 0.0;
    fields["source"] = nullptr;
    fields["ok"] = false;
    // A fixed time allows the whole line to be compared. 67 milliseconds must come out padded, as
    // `.067`.
    const QDateTime now(QDate(2026, 12, 15), QTime(3, 4, 5, 67), QTimeZone::UTC);

    const QByteArray line = buildDiagnosticLine(QStringLiteral("DOWNLOAD_ERROR"), fields, now);
    EXPECT_EQ(line.toStdString(),
              R"({"ts":"2026-12-15T03:04:05.067Z","event":"DOWNLOAD_ERROR","modelId":"qwen3_8b_q3km",)"
              R"("error":"HTTP 404 from Hugging Face","paramsB":8.2,"rssMb":0.0,"source":null,"ok":false})"
              "\n");
}

TEST(DiagnosticsLog, CallerFieldsNamedTsOrEventReplaceInPlace)
{
    // `event` and `ts` are set after `a` and in the opposite order, yet the expected line has them
    // in their usual first two places, holding the caller's values.
    DiagnosticFields fields = DiagnosticFields::object();
    fields["a"] = 1;
    fields["event"] = QStringLiteral("RENAMED");
    fields["ts"] = QStringLiteral("then");
    const QByteArray line = buildDiagnosticLine(QStringLiteral("ORIGINAL"), fields, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(line.toStdString(), R"({"ts":"then","event":"RENAMED","a":1})" "\n");
}

TEST(DiagnosticsLog, WithoutSandboxNothingIsWrittenAndMissingFolderIsCreated)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());

    // Neither call names a folder: the first leaves the argument out, the second passes an empty
    // optional.
    logCorvaneDiagnostic(QStringLiteral("APP_START"));
    logCorvaneDiagnostic(QStringLiteral("APP_START"), {}, std::optional<QString>());
    EXPECT_TRUE(QDir(root.path()).isEmpty());

    const QString sandbox = root.filePath(QStringLiteral("deep/CorvaneOS"));
    logCorvaneDiagnostic(QStringLiteral("APP_START"), {{"downloadedCount", 2}}, sandbox);
    const QByteArray log = readAll(diagnosticsLogPath(sandbox));
    // The time comes from the real clock, so the pattern fixes only its shape: UTC with three
    // digits of milliseconds.
    const QRegularExpression shape(
        QStringLiteral(R"(^\{"ts":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z","event":"APP_START","downloadedCount":2\}\n$)"));
    EXPECT_TRUE(shape.match(QString::fromUtf8(log)).hasMatch()) << log.toStdString();

    logCorvaneDiagnostic(QStringLiteral("TURN_DONE"), {}, std::optional<QString>(sandbox));
    // Two newlines mean that the second record was appended and did not replace the first.
    EXPECT_EQ(readAll(diagnosticsLogPath(sandbox)).count('\n'), 2);
}

TEST(DiagnosticsLog, TrimsOnlyLogsLongerThanTheLimit)
{
    struct Case
    {
        qint64 sizeBefore;
        bool cut;
    };
    // A log of exactly the limit stays whole; the rows beside it are one byte away on either side.
    // The last row shows that the amount kept does not depend on how long the log was.
    const Case cases[] = {
        {kDiagnosticsLogTrimAbove - 1, false},
        {kDiagnosticsLogTrimAbove, false},
        {kDiagnosticsLogTrimAbove + 1, true},
        {3 * kDiagnosticsLogTrimAbove, true},
    };
    for (const auto &c : cases)
    {
        QTemporaryDir sandbox;
        ASSERT_TRUE(sandbox.isValid());
        const QString path = diagnosticsLogPath(sandbox.path());
        const QByteArray before = patternedLog(c.sizeBefore);
        writeBytes(path, before);

        logCorvaneDiagnostic(QStringLiteral("TURN_DONE"), {{"genTokens", 7}}, sandbox.path());

        const QByteArray after = readAll(path);
        // The pattern has no braces or quotes, so this finds the start of the new record, and all
        // bytes before it are what the trim kept.
        const qsizetype lineStart = after.lastIndexOf("{\"ts\"");
        ASSERT_GE(lineStart, 0);
        const QByteArray kept = after.left(lineStart);
        if (c.cut)
        {
            EXPECT_EQ(kept.size(), kDiagnosticsLogKeepBytes) << c.sizeBefore;
            // The kept part is the exact tail of the old log, counted in bytes and not moved to
            // the start of a line.
            EXPECT_EQ(kept, before.right(kDiagnosticsLogKeepBytes)) << c.sizeBefore;
        }
        else
        {
            EXPECT_EQ(kept, before) << c.sizeBefore;
        }
        EXPECT_TRUE(after.endsWith("\"genTokens\":7}\n"));
    }
}

TEST(DiagnosticsLog, FolderAndLogArePrivate)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString sandbox = root.filePath(QStringLiteral("deep/CorvaneOS"));
    logCorvaneDiagnostic(QStringLiteral("APP_START"), {}, sandbox);
    // Both levels were missing, so the parent has to be made private as well as the sandbox.
    EXPECT_EQ(modeOf(root.filePath(QStringLiteral("deep"))), 0700u);
    EXPECT_EQ(modeOf(sandbox), 0700u);
    const QString path = diagnosticsLogPath(sandbox);
    EXPECT_EQ(modeOf(path), 0600u);

    // The trim writes a new file in the old one's place: still private.
    writeBytes(path, patternedLog(kDiagnosticsLogTrimAbove + 1));
    // The mode is 0600 before the trim, so a wider one afterwards can only come from the file the
    // trim put in place.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    logCorvaneDiagnostic(QStringLiteral("TURN_DONE"), {}, sandbox);
    // Shows that the trim took place; without it the mode check below would only look at the old
    // file again.
    EXPECT_LT(QFileInfo(path).size(), kDiagnosticsLogTrimAbove);
    EXPECT_EQ(modeOf(path), 0600u);
}

// Writers on several threads while one of them trims the log: the trim reads,
// rewrites and renames, and a record another thread appended in between would
// vanish. Each round starts just over the limit, so exactly one trim happens
// and every record of every thread must be in the log afterwards.
TEST(DiagnosticsLog, ConcurrentWritersLoseNoRecordToTheTrim)
{
    constexpr int kRounds = 12;
    constexpr int kThreads = 4;
    constexpr int kRecords = 40;
    for (int round = 0; round < kRounds; ++round)
    {
        QTemporaryDir sandbox;
        ASSERT_TRUE(sandbox.isValid());
        writeBytes(diagnosticsLogPath(sandbox.path()), patternedLog(kDiagnosticsLogTrimAbove + 1));

        std::atomic<int> ready {0};
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t)
        {
            // `t` is copied because the loop changes it while the threads run. The rest is held by
            // reference and outlives the threads, which are joined in the same round.
            writers.emplace_back([&, t] {
                ++ready;
                // Each thread waits until all have started, so that their first writes, one of
                // which sets off the trim, fall close together.
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                for (int n = 0; n < kRecords; ++n)
                    logCorvaneDiagnostic(QStringLiteral("LOAD"), {{"t", t}, {"n", n}}, sandbox.path());
            });
        }
        for (std::thread &writer : writers)
            writer.join();

        // A set counts a record once even if it was written twice: the test looks for losses, not
        // for duplicates.
        std::set<std::pair<int, int>> seen;
        for (const QByteArray &line : readAll(diagnosticsLogPath(sandbox.path())).split('\n'))
        {
            // The last argument turns exceptions off. The remains of the pattern are not JSON and
            // give a discarded value, which is_object then rejects.
            const DiagnosticFields record = DiagnosticFields::parse(line.toStdString(), nullptr, false);
            if (record.is_object() && record.contains("n"))
                seen.insert({record["t"].get<int>(), record["n"].get<int>()});
        }
        // 4 threads with 40 records each must give 160 different pairs.
        ASSERT_EQ(seen.size(), size_t(kThreads * kRecords)) << "round " << round << " lost records";
    }
}

// Something other than a regular file planted at the log's path: the record
// still lands in a new private log, which names where the planted thing was
// moved; nothing is written through a link, and a FIFO never holds the caller.
TEST(DiagnosticsLog, PlantedPathsAreMovedAsideNotWrittenThrough)
{
    const struct
    {
        const char *name;
        PlantedPath form;
    } rows[] = {{"a FIFO", PlantedPath::Fifo},
                {"a link to a file elsewhere", PlantedPath::LinkTo},
                {"a link to /dev/zero", PlantedPath::LinkToDevZero},
                {"a folder", PlantedPath::Folder}};
    for (const auto &row : rows)
    {
        QTemporaryDir sandbox;
        QTemporaryDir elsewhere;
        // Only the row that links to a file elsewhere uses this as its target; in the other rows
        // it simply has to stay as it is.
        const QString outside = elsewhere.filePath(QStringLiteral("outside.txt"));
        writeBytes(outside, "the user's own file");
        const QString path = diagnosticsLogPath(sandbox.path());
        ASSERT_TRUE(plantPath(row.form, path, outside)) << row.name;
        logCorvaneDiagnostic(QStringLiteral("APP_START"), {}, sandbox.path());

        EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink()) << row.name;
        EXPECT_EQ(modeOf(path), 0600u) << row.name;
        const QList<QByteArray> lines = readAll(path).split('\n');
        ASSERT_EQ(lines.size(), 3) << row.name; // the refusal, the record, and the end
        const auto refusal = parseJson(lines[0]);
        ASSERT_TRUE(refusal) << row.name;
        EXPECT_EQ(refusal->at("event"), "DATA_FILE_REFUSED") << row.name;
        const QString keptAs = QString::fromStdString(refusal->at("keptAs").get<std::string>());
        EXPECT_TRUE(keptAs.startsWith(path + QStringLiteral(".refused-"))) << row.name;
        // exists() follows links, so isSymLink is asked as well and a moved link counts whatever
        // its target is.
        EXPECT_TRUE(QFileInfo(keptAs).exists() || QFileInfo(keptAs).isSymLink()) << row.name;
        EXPECT_TRUE(lines[1].contains("\"event\":\"APP_START\"")) << row.name;
        // Writing through the link would have added a record to this file.
        EXPECT_EQ(readAll(outside), "the user's own file") << row.name;
    }
}
