// The notepad, speech, command-file, keep-awake, picker and environment
// methods through the channel, on fake services and a real sandbox folder.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "mock/channelfixture.h"
#include "services/environmenttexts.h"
#include "services/sandboxfiles.h"

using Kind = Embed::MethodResult::Kind;

namespace
{
    // Returns a marker instead of an empty array when the file cannot be opened, so a comparison
    // with QByteArray() passes only for a file that exists and is empty.
    QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Must return void, because QVERIFY and QCOMPARE leave the function with a plain return when
    // they fail. The size check catches a short write.
    void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    // A fixture whose sandbox is a private temporary folder.
    struct SandboxFixture : ChannelFixture
    {
        // Deletes the folder and all its contents when the fixture goes. Files meant to lie
        // outside the sandbox are put in this folder too, beside root.
        QTemporaryDir dir;
        QString root;

        SandboxFixture()
        {
            // The blank, the typographic quote and the apostrophe make every path built from root
            // a test of encoding and quoting as well.
            root = dir.path() + QStringLiteral("/Corvane OS ’q'");
            QDir().mkpath(root + QStringLiteral("/adb_bridge"));
            QDir().mkpath(root + QStringLiteral("/models"));
            // mkpath leaves the mode to the process's umask, which might let the group write. The
            // command file is refused when others may write to its folder, so the mode is fixed to
            // the owner's rights here.
            QFile::setPermissions(root + QStringLiteral("/adb_bridge"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            // The methods under test learn the sandbox folder from the fake service, so this
            // assignment is what points them at the temporary folder.
            fake.sandboxRoot = root;
        }

        QString bridge(const char *name) const { return root + QStringLiteral("/adb_bridge/") + QLatin1String(name); }
        QVariantMap launch(const QVariantMap &arguments) { return call(QStringLiteral("launchHostEnvironment"), arguments).value.toMap(); }
    };

    // Mixes CRLF with a lone LF and uses characters of two, three and four UTF-8 bytes, the last
    // being a surrogate pair in QString. Newline translation or a lossy encoding would change the
    // bytes.
    const QString CrlfEmoji = QStringLiteral("line one\r\nzwei \U0001F916 drei\r\n\u00e9\u4e2d\n");
}

// Each slot builds its own fixture, so files and recorded requests start from nothing. Most slots
// go through the channel with f.call; the picker slots use f.send because the reply comes only
// after the dialog is answered, and two command-file slots call TakeCommandFile directly to
// replace one of its steps.
class TestDeviceMethods final : public QObject
{
    Q_OBJECT

private slots:
    void notepadFilesHoldTheExactBytes()
    {
        SandboxFixture f;
        // The two texts differ by their prefix, so swapping the files would show. The reply names
        // the spoken text's file, not the raw one.
        const Embed::MethodResult reply = f.call(QStringLiteral("writeNotepad"),
            QVariantMap {{QStringLiteral("rawText"), QStringLiteral("**raw** ") + CrlfEmoji},
                         {QStringLiteral("spokenText"), CrlfEmoji}});
        QCOMPARE(reply.value.toString(), f.root + QStringLiteral("/corvane_notepad.txt"));
        QCOMPARE(readFile(f.root + QStringLiteral("/corvane_notepad.txt")), CrlfEmoji.toUtf8());
        QCOMPARE(readFile(f.root + QStringLiteral("/corvane_notepad_raw.txt")), (QStringLiteral("**raw** ") + CrlfEmoji).toUtf8());
        // Writing the notepad alone must not start speech; speakText and readNotepad do that.
        QVERIFY(f.fake.speechLog.isEmpty());

        // A shorter text leaves nothing of the longer one; a non-string is empty.
        f.call(QStringLiteral("writeNotepad"), QVariantMap {{QStringLiteral("spokenText"), QStringLiteral("x")},
                                                            {QStringLiteral("rawText"), 1}});
        // Writing "x" over the long text proves that the old content is cut off and not merely
        // overwritten at the start.
        QCOMPARE(readFile(f.root + QStringLiteral("/corvane_notepad.txt")), QByteArray("x"));
        QCOMPARE(readFile(f.root + QStringLiteral("/corvane_notepad_raw.txt")), QByteArray());
    }

    void speechStartsOnTheNotepadFile()
    {
        SandboxFixture f;
        const QString notepad = f.root + QStringLiteral("/corvane_notepad.txt");
        // speakText first stores the text in the notepad file and then starts speech on that file,
        // so the path reaches the speech service and not the text.
        QCOMPARE(f.call(QStringLiteral("speakText"), QVariantMap {{QStringLiteral("text"), CrlfEmoji}}).value, QVariant(true));
        QCOMPARE(readFile(notepad), CrlfEmoji.toUtf8());
        QCOMPARE(f.call(QStringLiteral("readNotepad")).value, QVariant(true));
        QCOMPARE(f.call(QStringLiteral("stopTts")).value, QVariant(true));
        // Without a text the call still goes through: the notepad is emptied, and speech is
        // started on the empty file.
        QCOMPARE(f.call(QStringLiteral("speakText")).value, QVariant(true));
        QCOMPARE(readFile(notepad), QByteArray());
        // The three starts come from speakText, readNotepad and the second speakText, with the
        // stop in its place between them. Comparing the whole list checks the order and that
        // nothing else was asked.
        QCOMPARE(f.fake.speechLog, (QStringList {QStringLiteral("start ") + notepad, QStringLiteral("start ") + notepad,
                                                 QStringLiteral("stop"), QStringLiteral("start ") + notepad}));
    }

    void noSandboxWritesAndSpeaksNothing()
    {
        ChannelFixture f;
        // An empty root stands for a host that has no sandbox folder.
        f.fake.sandboxRoot.clear();
        // The answer is true although nothing is spoken, so a caller cannot tell from the reply
        // that the sandbox is absent.
        QCOMPARE(f.call(QStringLiteral("speakText"), QVariantMap {{QStringLiteral("text"), QStringLiteral("hi")}}).value, QVariant(true));
        // The path in the reply is the root with the file name appended. With an empty root that
        // gives a path at the top of the file system, and the last check makes sure nothing was
        // written there.
        QCOMPARE(f.call(QStringLiteral("writeNotepad")).value.toString(), QStringLiteral("/corvane_notepad.txt"));
        QCOMPARE(f.call(QStringLiteral("pollAdbCommand")).value.toString(), QString());
        QVERIFY(f.fake.speechLog.isEmpty());
        QVERIFY(!QFile::exists(QStringLiteral("/corvane_notepad.txt")));
    }

    void commandFileIsTakenOnce_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("first");
        // The bytes c3 a9 and f0 9f a4 96 are the UTF-8 forms of the two characters expected on
        // the right. The closing CRLF belongs to the content and is not trimmed.
        QTest::newRow("json") << QByteArray("{\"cmd\":\"status\",\"t\":\"\xc3\xa9\xf0\x9f\xa4\x96\"}\r\n")
                              << QStringLiteral("{\"cmd\":\"status\",\"t\":\"\u00e9\U0001F916\"}\r\n");
        // An empty file gives the same answer as no file, but it is still removed like the others.
        QTest::newRow("empty") << QByteArray() << QString();
        // The limit itself is still allowed; one byte more gives an empty answer. The oversized
        // file is deleted all the same, so it cannot block the commands that follow.
        QTest::newRow("at the limit") << QByteArray(CommandFileLimitBytes, 'a') << QString(CommandFileLimitBytes, QLatin1Char('a'));
        QTest::newRow("over the limit") << QByteArray(CommandFileLimitBytes + 1, 'a') << QString();
    }

    void commandFileIsTakenOnce()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, first);
        SandboxFixture f;
        writeFile(f.bridge("cmd.json"), content);
        QCOMPARE(f.call(QStringLiteral("pollAdbCommand")).value.toString(), first);
        QVERIFY(!QFile::exists(f.bridge("cmd.json")));
        // The second poll finds nothing, which is how a command is kept from running twice.
        QCOMPARE(f.call(QStringLiteral("pollAdbCommand")).value.toString(), QString());
    }

    // Files the host must not take: each is left where it is, unread.
    void commandFileRefusals()
    {
        SandboxFixture f;
        const QString outside = f.dir.filePath(QStringLiteral("secret.json"));
        // The content is a valid command, so an empty answer below can only come from the refusal
        // to follow the link.
        writeFile(outside, "{\"cmd\":\"status\"}");
        QVERIFY(QFile::link(outside, f.bridge("cmd.json")));
        QCOMPARE(f.call(QStringLiteral("pollAdbCommand")).value.toString(), QString());
        QVERIFY(QFileInfo(f.bridge("cmd.json")).isSymLink());
        QCOMPARE(readFile(outside), QByteArray("{\"cmd\":\"status\"}"));
        // Removes the link and not its target, and frees the name for the next case.
        QFile::remove(f.bridge("cmd.json"));

        // A folder with the command file's name must give an empty answer as well, instead of an
        // error.
        QVERIFY(QDir().mkdir(f.bridge("cmd.json")));
        QCOMPARE(f.call(QStringLiteral("pollAdbCommand")).value.toString(), QString());
        QDir().rmdir(f.bridge("cmd.json"));

        // A folder others may write: whatever is in it could be anyone's.
        writeFile(f.bridge("cmd.json"), "{}");
        // encodeName turns the non-ASCII path into the bytes the C call needs. The file itself is
        // an ordinary one of the user's own, so only the folder's mode can cause the refusal.
        QVERIFY(::chmod(QFile::encodeName(f.root + QStringLiteral("/adb_bridge")).constData(), 0777) == 0);
        QCOMPARE(f.call(QStringLiteral("pollAdbCommand")).value.toString(), QString());
        QVERIFY(QFile::exists(f.bridge("cmd.json")));
    }

    // What the opened file's status says decides, not only its path: a file
    // of another account (faked, as only root could make one) or one that is
    // no regular file is left unread where it is.
    void commandFileOfAnotherOwnerIsRefused_data()
    {
        QTest::addColumn<bool>("otherOwner");
        QTest::addColumn<bool>("notRegular");
        QTest::addColumn<bool>("taken");
        // The control row: the status passes through the hook unchanged and the file is taken, so
        // the refusals in the other rows come from the altered field.
        QTest::newRow("own regular file") << false << false << true;
        QTest::newRow("another account's") << true << false << false;
        QTest::newRow("not a regular file") << false << true << false;
    }

    void commandFileOfAnotherOwnerIsRefused()
    {
        QFETCH(bool, otherOwner);
        QFETCH(bool, notRegular);
        QFETCH(bool, taken);
        SandboxFixture f;
        writeFile(f.bridge("cmd.json"), "{\"cmd\":\"status\"}");
        // Stands in for the status reader. It fetches the real status of the open descriptor first
        // and then changes one field, so the rest stays true to the file.
        const auto faked = [&](int fd, struct stat &status) {
            if (!ReadOpenFileStatus(fd, status))
                return false;
            // Any id other than the effective user's own will do, and adding one gives such an id.
            if (otherOwner)
                status.st_uid = ::geteuid() + 1;
            // Swaps the file type and keeps the permission bits: a mode of 0100644, for example,
            // becomes 0010644, a FIFO with the same rights.
            if (notRegular)
                status.st_mode = (status.st_mode & ~S_IFMT) | S_IFIFO;
            return true;
        };
        // Called directly so that the status hook can be handed in. The removal is the real one,
        // so the check below sees on disk whether the file was taken.
        const QByteArray content = TakeCommandFile(f.bridge("cmd.json"), RemovePlainFile, faked);
        QCOMPARE(content, taken ? QByteArray("{\"cmd\":\"status\"}") : QByteArray());
        QCOMPARE(QFile::exists(f.bridge("cmd.json")), !taken);
    }

    void undeletableCommandFileComesAgain()
    {
        SandboxFixture f;
        writeFile(f.bridge("cmd.json"), "{\"cmd\":\"status\"}");
        int removals = 0;
        // Counts the attempts and reports failure without touching the file, as if it could not be
        // deleted.
        const auto refuse = [&removals](const QString &) { ++removals; return false; };
        // A failed removal does not withhold the content. The same command is therefore delivered
        // again on the next call, and whoever handles commands must expect repeats.
        QCOMPARE(TakeCommandFile(f.bridge("cmd.json"), refuse), QByteArray("{\"cmd\":\"status\"}"));
        QCOMPARE(TakeCommandFile(f.bridge("cmd.json"), refuse), QByteArray("{\"cmd\":\"status\"}"));
        // One attempt for each take, with no retry inside the call.
        QCOMPARE(removals, 2);
    }

    void resultFileIsReplacedWhole()
    {
        SandboxFixture f;
        const QString result = f.bridge("result.json");
        // The longer text goes first, so a leftover tail would show after the shorter one is
        // written.
        QCOMPARE(f.call(QStringLiteral("writeAdbResult"), QVariantMap {{QStringLiteral("json"), QStringLiteral("{\"first\":\"a much longer text\"}")}}).value.toString(), result);
        QCOMPARE(f.call(QStringLiteral("writeAdbResult"), QVariantMap {{QStringLiteral("json"), CrlfEmoji}}).value.toString(), result);
        QCOMPARE(readFile(result), CrlfEmoji.toUtf8());
        // Masks out everything but the read bits for group and others, which must both be off,
        // since a result may hold private output.
        QCOMPARE(QFileInfo(result).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
        // A missing or non-string json writes an empty result.
        f.call(QStringLiteral("writeAdbResult"), QVariantMap {{QStringLiteral("json"), 5}});
        QCOMPARE(readFile(result), QByteArray());
        // No temporary file is left beside it.
        QCOMPARE(QDir(f.root + QStringLiteral("/adb_bridge")).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("result.json")});
    }

    void resultFileRefusesAPlantedLink()
    {
        SandboxFixture f;
        const QString target = f.dir.filePath(QStringLiteral("victim.txt"));
        writeFile(target, "keep me");
        QVERIFY(QFile::link(target, f.bridge("result.json")));
        // The reply is the usual path even though the write was refused, so the path alone does
        // not prove that a result was stored.
        QCOMPARE(f.call(QStringLiteral("writeAdbResult"), QVariantMap {{QStringLiteral("json"), QStringLiteral("{}")}}).value.toString(),
                 f.bridge("result.json"));
        QCOMPARE(readFile(target), QByteArray("keep me"));
        QVERIFY(QFileInfo(f.bridge("result.json")).isSymLink());
    }

    void keepActiveTakesOnlyABooleanTrue_data()
    {
        QTest::addColumn<QVariant>("active");
        QTest::addColumn<bool>("requested");
        QTest::newRow("true") << QVariant(true) << true;
        QTest::newRow("false") << QVariant(false) << false;
        QTest::newRow("integer 1") << QVariant(1) << false;
        QTest::newRow("text") << QVariant(QStringLiteral("true")) << false;
        // An invalid QVariant marks the row in which the key is left out altogether.
        QTest::newRow("missing") << QVariant() << false;
    }

    void keepActiveTakesOnlyABooleanTrue()
    {
        QFETCH(QVariant, active);
        QFETCH(bool, requested);
        ChannelFixture f;
        QVariantMap arguments;
        // Inserting the invalid value would test a key holding null, which is a different case
        // from a missing key.
        if (active.isValid())
            arguments.insert(QStringLiteral("active"), active);
        // The reply is true in all rows; only the fake's record shows which state was asked for.
        QCOMPARE(f.call(QStringLiteral("setKeepActive"), arguments).value, QVariant(true));
        // Exactly one request is recorded, also for false: a rejected value is passed on as a
        // request to switch off, not ignored.
        QCOMPARE(f.fake.keepAwakeRequests, QList<bool> {requested});
    }

    void pickerAnswersWhenTheDialogCloses_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("ok");
        QTest::newRow("chosen") << QStringLiteral("/models/Modèle ’q' \U0001F916.gguf") << true;
        QTest::newRow("cancelled") << QString() << false;
    }

    void pickerAnswersWhenTheDialogCloses()
    {
        QFETCH(QString, chosen);
        QFETCH(bool, ok);
        ChannelFixture f;
        QWidget owner;
        // The handlers pass this widget to the picker as the dialog's owner, which is checked
        // below by its address.
        f.handlers.SetDialogOwner(&owner);
        const auto reply = f.send(QStringLiteral("pickLocalGgufFile"));
        // The reply must still be open here, since the fake dialog has not been answered.
        QVERIFY(!reply->has_value());
        QCOMPARE(f.fake.pickerOwner, &owner);
        QCOMPARE(f.fake.pickerFolder, QDir::homePath()); // no sandbox: nothing nearer
        // Runs the callback the handler gave to the picker, as closing the dialog would. The reply
        // may need a turn of the event loop, so it is awaited and not read at once.
        f.fake.pickerAnswer(chosen);
        QTRY_VERIFY(reply->has_value());
        // A cancelled dialog still sends both keys: ok is false and path is an empty string.
        QCOMPARE(reply->value().value.toMap(), (QVariantMap {{QStringLiteral("ok"), ok}, {QStringLiteral("path"), chosen}}));
    }

    // The dialog opens where the models are, not in the host's own folder.
    void pickerOpensInTheModelsFolder()
    {
        SandboxFixture f;
        QWidget owner;
        f.handlers.SetDialogOwner(&owner);
        f.send(QStringLiteral("pickLocalGgufFile"));
        QCOMPARE(f.fake.pickerFolder, f.root + QStringLiteral("/models"));
        // Answers the open dialog so that no request is left pending when the widget and the
        // fixture are destroyed.
        f.fake.pickerAnswer(QString());
    }

    void endingTheHostStopsSpeechAndKeepAwake()
    {
        ChannelFixture f;
        // Nothing was started before this call, yet both requests are made. Ending the host does
        // not depend on any record of what is running.
        f.handlers.EndHostActivities();
        QCOMPARE(f.fake.speechLog, QStringList {QStringLiteral("stop")});
        QCOMPARE(f.fake.keepAwakeRequests, QList<bool> {false});
    }
};

// A QWidget needs a QApplication, which this macro creates when the test is built with Qt Widgets;
// the guiless variant would not do here.
QTEST_MAIN(TestDeviceMethods)
#include "testdevicemethods.moc"
