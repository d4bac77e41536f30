// launchHostEnvironment: what each target starts (with a recording launcher),
// the logon-shell entry and the deferred RAM reclaim.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "mock/channelfixture.h"
#include "services/environmenttexts.h"
#include "services/hostenvironments.h"
#include "services/linux/autostartbootshell.h"
#include "services/linux/pagecachereclaim.h"

namespace
{
    // Serves only as text: the tests that use it compare recorded paths and messages, and none of
    // them creates the folder. The apostrophe, the blank and the accented letter would reveal
    // wrong quoting or encoding.
    const QString Root = QStringLiteral("/home/ann o'neil/Corvane OS \u00e9");
    const QString Home = QDir::homePath();

    // The shared texts are plain UTF-8 char arrays, so they are decoded explicitly before being
    // compared with a QString.
    QString text(const char *t)
    {
        return QString::fromUtf8(t);
    }

    // Short form for tests that only need the reply map. Tests that must see the reply stay open,
    // or wait for it, use f.send instead.
    QVariantMap call(ChannelFixture &f, const QVariantMap &arguments)
    {
        return f.call(QStringLiteral("launchHostEnvironment"), arguments).value.toMap();
    }

    // Creates a small executable script together with its parent folders. The launcher in these
    // tests only records, so the script is never run; what matters is its path, its mode and that
    // it is a regular file.
    void writeProgram(const QString &path, QFileDevice::Permissions permissions)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        // The rights are set explicitly after writing, because a newly created file has no execute
        // bit and its other bits depend on the umask.
        QVERIFY(file.setPermissions(permissions));
    }
}

Q_DECLARE_METATYPE(RecordedLaunch)

class TestHostEnvironments final : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the request, the expected start as one flat list, and the expected message.
    // The first two items of the list are the program and its working folder, and the rest are its
    // arguments.
    void targetsStartTheirPrograms_data()
    {
        QTest::addColumn<QVariantMap>("arguments");
        QTest::addColumn<QStringList>("launch");   // program, folder, arguments...; empty: nothing starts
        QTest::addColumn<QString>("message");
        const QString opener = QStringLiteral("xdg-open");
        const QString terminal = QStringLiteral("x-terminal-emulator");

        // No target behaves like explorer. The working folder is empty for the opener because the
        // folder to show travels as its argument.
        QTest::newRow("no target") << QVariantMap {} << QStringList {opener, QString(), Home} << text(EnvironmentTexts::DesktopShell);
        QTest::newRow("explorer") << QVariantMap {{QStringLiteral("target"), QStringLiteral("explorer")}}
                                  << QStringList {opener, QString(), Home} << text(EnvironmentTexts::DesktopShell);
        QTest::newRow("models_folder") << QVariantMap {{QStringLiteral("target"), QStringLiteral("models_folder")}}
                                       << QStringList {opener, QString(), Root + QStringLiteral("/models")}
                                       << QStringLiteral("Opened Models Vault directory in the file manager.");
        // The terminal is the opposite case: it gets no argument and simply starts with the
        // sandbox as its working folder.
        QTest::newRow("terminal") << QVariantMap {{QStringLiteral("target"), QStringLiteral("terminal")}}
                                  << QStringList {terminal, Root}
                                  << QStringLiteral("Launched Dev Terminal (x-terminal-emulator) in ") + Root;
        // Starts exactly what terminal starts; only the message differs.
        QTest::newRow("wsl") << QVariantMap {{QStringLiteral("target"), QStringLiteral("wsl")}} << QStringList {terminal, Root}
                             << QStringLiteral("Launched Linux shell in a terminal (this machine runs Linux: no WSL2 needed).");
        QTest::newRow("vscode") << QVariantMap {{QStringLiteral("target"), QStringLiteral("vscode")}}
                                << QStringList {QStringLiteral("code"), QString(), Root} << QStringLiteral("Launched VS Code.");
        // A bare name is looked up on PATH and the launcher receives the full path, which varies
        // between machines and is therefore computed here. The message keeps the command as it was
        // typed.
        QTest::newRow("custom on PATH") << QVariantMap {{QStringLiteral("target"), QStringLiteral("custom")},
                                                        {QStringLiteral("command"), QStringLiteral("sh")}}
                                        << QStringList {QStandardPaths::findExecutable(QStringLiteral("sh")), Root}
                                        << QStringLiteral("Launched custom environment: sh");
        // An absolute path is passed on unchanged, here through the other key for the command.
        QTest::newRow("custom from customCmd") << QVariantMap {{QStringLiteral("target"), QStringLiteral("custom")},
                                                               {QStringLiteral("customCmd"), QStringLiteral("/bin/sh")}}
                                               << QStringList {QStringLiteral("/bin/sh"), Root}
                                               << QStringLiteral("Launched custom environment: /bin/sh");
        // An empty command starts nothing, yet the reply is ok with the general text.
        QTest::newRow("custom empty") << QVariantMap {{QStringLiteral("target"), QStringLiteral("custom")}} << QStringList {}
                                      << text(EnvironmentTexts::Launched);
        // Targets are matched with their case, so "Explorer" is unknown. An unknown target is
        // answered like an empty command: ok, with no start.
        QTest::newRow("unknown target") << QVariantMap {{QStringLiteral("target"), QStringLiteral("Explorer")}} << QStringList {}
                                        << text(EnvironmentTexts::Launched);
    }

    void targetsStartTheirPrograms()
    {
        QFETCH(QVariantMap, arguments);
        QFETCH(QStringList, launch);
        QFETCH(QString, message);
        ChannelFixture f;
        f.fake.sandboxRoot = Root;
        // Set explicitly because isBootShell and stagingBootActive are both expected to be false
        // below.
        f.fake.bootShell = false;
        const QVariantMap reply = call(f, arguments);
        QCOMPARE(reply.value(QStringLiteral("message")).toString(), message);
        QCOMPARE(reply.value(QStringLiteral("ok")), QVariant(true));
        QCOMPARE(reply.value(QStringLiteral("explorerRunning")), QVariant(true));   // the fake runs plasmashell
        QCOMPARE(reply.value(QStringLiteral("isBootShell")), QVariant(false));
        QCOMPARE(reply.value(QStringLiteral("stagingBootActive")), QVariant(false));
        // For rows with an empty list the test ends here, since the index accesses below need at
        // least two items.
        if (launch.isEmpty())
        {
            QVERIFY(f.fake.launches.isEmpty());
            return;
        }
        // Checked before first() is called, which must not be used on an empty list. It also
        // catches a second, unwanted start.
        QCOMPARE(f.fake.launches.size(), 1);
        const RecordedLaunch &started = f.fake.launches.first();
        QCOMPARE(started.program, launch.at(0));
        QCOMPARE(started.folder, launch.at(1));
        // mid(2) of a list with two items is empty, so the terminal rows also check that no
        // arguments were passed.
        QCOMPARE(started.arguments, launch.mid(2));
    }

    // The desktop's opener tells by its exit status whether anything took
    // the folder: only then, or while it still runs the file manager itself,
    // does the reply say the folder was opened.
    void openerOutcomesAreReadBack_data()
    {
        QTest::addColumn<QString>("target");
        // Carried as an int so that the enum need not be registered as a meta-type; the test casts
        // it back.
        QTest::addColumn<int>("outcome");   // WatchedStart::Outcome
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");
        const auto ended = int(WatchedStart::Outcome::Ended);
        const QString models = Root + QStringLiteral("/models");
        QTest::newRow("opened") << "models_folder" << ended << 0 << true
                                << QStringLiteral("Opened Models Vault directory in the file manager.");
        // An opener that is still running counts as success, because it may have become the file
        // manager itself and would not exit until its window closes.
        QTest::newRow("file manager runs on") << "models_folder" << int(WatchedStart::Outcome::Running) << 0 << true
                                              << QStringLiteral("Opened Models Vault directory in the file manager.");
        // Any code other than 0 means that nothing took the folder. The code is repeated in the
        // message, and here the full path is named as well.
        QTest::newRow("no handler") << "models_folder" << ended << 3 << false
                                    << QStringLiteral("Could not open the Models Vault directory %1: no file manager is set up to "
                                                      "open folders (xdg-open ended with code 3).").arg(models);
        // For explorer the message speaks of the home folder in words and gives no path.
        QTest::newRow("handler failed") << "explorer" << ended << 4 << false
                                        << QStringLiteral("Could not open your home folder: no file manager is set up to open "
                                                          "folders (xdg-open ended with code 4).");
        // The exit code is 0 here as in the successful rows, so the outcome has to be looked at
        // before the code.
        QTest::newRow("no opener") << "explorer" << int(WatchedStart::Outcome::NotStarted) << 0 << false
                                   << QStringLiteral("Could not start xdg-open.");
    }

    void openerOutcomesAreReadBack()
    {
        QFETCH(QString, target);
        QFETCH(int, outcome);
        QFETCH(int, exitCode);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        ChannelFixture f;
        f.fake.sandboxRoot = Root;
        // Must be set before the request is sent, since the fake uses it to answer the start.
        f.fake.watchedStart = {WatchedStart::Outcome(outcome), exitCode};
        const auto reply = f.send(QStringLiteral("launchHostEnvironment"), QVariantMap {{QStringLiteral("target"), target}});
        // The reply depends on the watched start's result, so the event loop is run until it
        // arrives.
        QTRY_VERIFY(reply->has_value());
        const QVariantMap map = reply->value().value.toMap();
        QCOMPARE(map.value(QStringLiteral("ok")), QVariant(ok));
        QCOMPARE(map.value(QStringLiteral("message")).toString(), message);
        // The attempt is recorded even when the opener does not start, and a failure leads to no
        // second try.
        QCOMPARE(f.fake.launches.size(), 1);
    }

    // A start that fails, or a program that cannot be found, is reported.
    void failedStartsAreNotOk_data()
    {
        QTest::addColumn<QVariantMap>("arguments");
        QTest::addColumn<bool>("launcherWorks");
        QTest::addColumn<QString>("message");
        // The only row in which the launcher itself refuses; in the two others the command is
        // rejected before the launcher is reached.
        QTest::newRow("launcher fails") << QVariantMap {{QStringLiteral("target"), QStringLiteral("vscode")}} << false
                                        << QStringLiteral("Could not start code.");
        // The message repeats the whole command with its flag, not just the program's name.
        QTest::newRow("custom not found") << QVariantMap {{QStringLiteral("target"), QStringLiteral("custom")},
                                                          {QStringLiteral("command"), QStringLiteral("no-such-program --flag")}}
                                          << true << QStringLiteral("Could not start no-such-program --flag.");
        // This file exists on a Linux system but has no execute bit, so being present is not
        // enough.
        QTest::newRow("custom not executable") << QVariantMap {{QStringLiteral("target"), QStringLiteral("custom")},
                                                               {QStringLiteral("command"), QStringLiteral("/etc/passwd")}}
                                               << true << QStringLiteral("Could not start /etc/passwd.");
    }

    void failedStartsAreNotOk()
    {
        QFETCH(QVariantMap, arguments);
        QFETCH(bool, launcherWorks);
        QFETCH(QString, message);
        ChannelFixture f;
        f.fake.launchesWork = launcherWorks;
        const QVariantMap reply = call(f, arguments);
        QCOMPARE(reply.value(QStringLiteral("ok")), QVariant(false));
        QCOMPARE(reply.value(QStringLiteral("message")).toString(), message);
        // With a working launcher the count must be 0, which proves that the custom command was
        // turned down earlier. With a failing one it is 1, the attempt that failed.
        QCOMPARE(f.fake.launches.size(), launcherWorks ? 0 : 1);
    }

    void poolRunsInATerminalWithItsPathAsArgument()
    {
        QTemporaryDir dir;
        // The double quotes and $HOME would be interpreted by a shell if the path were pasted into
        // the script. The expected arguments show that it is handed over untouched.
        const QString root = dir.path() + QStringLiteral("/Corvane \"OS\" $HOME");
        const QString pool = root + QStringLiteral("/bin/corvane_fat72_pool");
        writeProgram(pool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ChannelFixture f;
        f.fake.sandboxRoot = root;
        const QVariantMap reply = call(f, {{QStringLiteral("target"), QStringLiteral("run_fat72_pool")}});
        QCOMPARE(reply.value(QStringLiteral("message")).toString(), text(EnvironmentTexts::PoolBenchmark));
        QCOMPARE(reply.value(QStringLiteral("ok")), QVariant(true));
        QCOMPARE(f.fake.launches.size(), 1);
        const RecordedLaunch &started = f.fake.launches.first();
        QCOMPARE(started.program, QStringLiteral("x-terminal-emulator"));
        QCOMPARE(started.folder, root);
        // After sh -c and the script, the next word becomes $0, so the second "sh" only fills that
        // place. The script then sees the pool's path as $1 and the root as $2.
        QCOMPARE(started.arguments, (QStringList {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                                                  text(EnvironmentPrograms::PoolScript), QStringLiteral("sh"), pool, root}));
    }

    // Walks one pair of folders through a series of states, so the order of the steps matters:
    // each check relies on the files and modes left by the steps before it.
    void poolProgramMustBeTheUsersOwn()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("root"));
        const QString host = dir.filePath(QStringLiteral("host"));
        const QString inRoot = root + QStringLiteral("/bin/corvane_fat72_pool");
        const QString besideHost = host + QStringLiteral("/corvane_fat72_pool");
        // Read, write and execute for the owner and nothing for anyone else, the mode of a program
        // that is accepted.
        const auto own = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

        // Neither folder exists yet; the result is an empty string and not an error.
        QCOMPARE(FindPoolProgram(root, host), QString());
        writeProgram(besideHost, own);
        // With nothing in the sandbox, the copy beside the host is used.
        QCOMPARE(FindPoolProgram(root, host), besideHost);
        // Adds a single bit, write access for the group, which is enough for the copy in the
        // sandbox to be passed over.
        writeProgram(inRoot, own | QFileDevice::WriteGroup);
        QCOMPARE(FindPoolProgram(root, host), besideHost);   // others may change it
        QVERIFY(QFile::setPermissions(inRoot, own));
        // With the extra bit gone the same file wins, so the sandbox copy comes before the one
        // beside the host.
        QCOMPARE(FindPoolProgram(root, host), inRoot);
        // The name has to be free, since QFile::link does not replace an existing file.
        QVERIFY(QFile::remove(inRoot));
        QVERIFY(QFile::link(besideHost, inRoot));
        // The link points to a program that is itself acceptable, and the host folder is left
        // empty. The fallback therefore cannot hide that the link was refused.
        QCOMPARE(FindPoolProgram(root, QString()), QString());   // a link is not taken
        // The mirror case: the root is empty, so only the copy beside the host is considered, now
        // writable by others.
        QVERIFY(QFile::setPermissions(besideHost, own | QFileDevice::WriteOther));
        QCOMPARE(FindPoolProgram(QString(), host), QString());

        ChannelFixture f;
        f.fake.sandboxRoot = root;
        // The sandbox still holds only the link at this point, so the channel must report a failed
        // start and launch nothing.
        const QVariantMap reply = call(f, {{QStringLiteral("target"), QStringLiteral("run_fat72_pool")}});
        QCOMPARE(reply.value(QStringLiteral("ok")), QVariant(false));
        // Only the beginning of the message is fixed here; its remaining words are left open.
        QVERIFY(reply.value(QStringLiteral("message")).toString().startsWith(QStringLiteral("Could not start corvane_fat72_pool")));
        QVERIFY(f.fake.launches.isEmpty());
    }

    void execLineQuoting_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("line");
        // The path is put in double quotes even when it contains nothing that needs them.
        QTest::newRow("plain") << QStringLiteral("/opt/corvane/corvane_os") << QStringLiteral("Exec=\"/opt/corvane/corvane_os\"");
        // Within the double quotes, a blank and an apostrophe stand as they are.
        QTest::newRow("blank and quote") << QStringLiteral("/home/a b/it's")
                                         << QStringLiteral("Exec=\"/home/a b/it's\"");
        // Two layers of escaping meet here. The quoting puts a backslash before a double quote,
        // dollar, backtick or backslash, and the entry file's string rules then double each
        // backslash. A quote thus ends up behind two backslashes, and one backslash becomes four.
        // The percent sign is doubled because a single one begins a field code.
        QTest::newRow("reserved") << QStringLiteral("/x/\"$`\\%")
                                  << QStringLiteral("Exec=\"/x/\\\\\"\\\\$\\\\`\\\\\\\\%%\"");
        QTest::newRow("non-ASCII") << QStringLiteral("/h/\u00e9\U0001F916") << QStringLiteral("Exec=\"/h/\u00e9\U0001F916\"");
        // A line break cannot be part of a one-line entry, so the result is empty; a caller has to
        // treat that as no usable line.
        QTest::newRow("newline") << QStringLiteral("/x\ny") << QString();
    }

    void execLineQuoting()
    {
        QFETCH(QString, program);
        QFETCH(QString, line);
        QCOMPARE(DesktopEntryExecLine(program), line);
    }

    void bootShellToggleWritesAValidAutostartEntry()
    {
        QTemporaryDir config;
        // Moves the autostart folder into the temporary one, so the test neither reads nor changes
        // the user's real login entries. It is set before the shell object is made, as that object
        // derives its entry path from it.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        // Contains a blank, double quotes and a dollar sign, so the entry written below also
        // exercises the Exec quoting. No program is created at this path.
        const QString host = config.filePath(QStringLiteral("Corvane \"OS\"/bin $x/corvane_os"));
        AutostartBootShell shell(host);
        QCOMPARE(shell.EntryPath(), config.path() + QStringLiteral("/autostart/corvane_os.desktop"));

        ChannelFixture f;
        // The channel's answer and the statistics read the real entry.
        AutostartBootShell *real = &shell;
        // The services are listed by position, so the order has to match HostServices. The real
        // boot shell takes the seventh place and the fake fills the twelve others.
        HostServices services {f.fake, f.fake, f.fake, f.fake, f.fake, f.fake, *real, f.fake,
                               f.fake, f.fake, f.fake, f.fake, f.fake};
        // Declared before the channel that uses it and therefore destroyed after it.
        DeviceHandlers handlers(services);
        DeviceChannel channelHost(&f.messenger, handlers);   // replaces the fixture's handler

        // The temporary folder starts out without an entry, so the state read later comes from the
        // toggle below.
        QVERIFY(!shell.IsHostBootShell());
        QVariantMap reply = call(f, {{QStringLiteral("target"), QStringLiteral("toggle_boot_shell")}, {QStringLiteral("enable"), true}});
        QCOMPARE(reply.value(QStringLiteral("ok")), QVariant(true));
        QCOMPARE(reply.value(QStringLiteral("message")).toString(),
                 QStringLiteral("Registered CorvaneOS to start at login beside the desktop (XDG autostart entry %1).")
                     .arg(shell.EntryPath()));
        // Both flags change together, and the statistics asked for next agree with them because
        // they read the same entry.
        QCOMPARE(reply.value(QStringLiteral("isBootShell")), QVariant(true));
        QCOMPARE(reply.value(QStringLiteral("stagingBootActive")), QVariant(true));
        const QVariantMap stats = f.call(QStringLiteral("readSystemStats")).value.toMap();
        QCOMPARE(stats.value(QStringLiteral("isBootShell")), QVariant(true));

        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {shell.EntryPath()});
        // Also fails when the tool cannot be started, so desktop-file-validate has to be installed
        // where this test runs.
        QVERIFY(validate.waitForFinished(20000));
        // The exit code alone is not enough: anything the validator prints to standard output
        // fails the check as well.
        QVERIFY2(validate.exitCode() == 0 && validate.readAllStandardOutput().isEmpty(), validate.readAllStandardError().constData());

        // Another letter case or another program is not the host.
        QVERIFY(!AutostartBootShell(QString(host).replace(QStringLiteral("corvane_os"), QStringLiteral("Corvane_OS"))).IsHostBootShell());
        // The file name matches but the folder does not; the whole path has to be the same.
        QVERIFY(!AutostartBootShell(config.filePath(QStringLiteral("corvane_os"))).IsHostBootShell());

        // Switches off through the other key, enableBoot, with enable left out.
        reply = call(f, {{QStringLiteral("target"), QStringLiteral("toggle_boot_shell")}, {QStringLiteral("enableBoot"), false}});
        QCOMPARE(reply.value(QStringLiteral("ok")), QVariant(true));
        QCOMPARE(reply.value(QStringLiteral("message")).toString(),
                 QStringLiteral("Removed the CorvaneOS autostart entry (%1): the desktop starts without it.").arg(shell.EntryPath()));
        QCOMPARE(reply.value(QStringLiteral("isBootShell")), QVariant(false));
        QVERIFY(!QFile::exists(shell.EntryPath()));
        // Nothing left to remove is still the state asked for; a removal
        // that fails is reported.
        QVERIFY(shell.SetHostBootShell(false));
        // Puts a non-empty folder where the entry file belongs. It can be neither deleted like a
        // file nor replaced by one, whoever runs the test, which would not hold for a failure made
        // by taking away permissions.
        QVERIFY(QDir().mkpath(shell.EntryPath() + QStringLiteral("/busy")));
        QVERIFY(!shell.SetHostBootShell(false));
        QVERIFY(!shell.SetHostBootShell(true));
        // A change that failed says so, read back through the channel.
        reply = call(f, {{QStringLiteral("target"), QStringLiteral("toggle_boot_shell")}, {QStringLiteral("enable"), true}});
        // ok follows the real outcome of the change here, so a failed registration is not answered
        // like a success.
        QCOMPARE(reply.value(QStringLiteral("ok")), QVariant(false));
        QCOMPARE(reply.value(QStringLiteral("message")).toString(),
                 QStringLiteral("Could not register CorvaneOS to start at login: %1 could not be written.").arg(shell.EntryPath()));
        QCOMPARE(reply.value(QStringLiteral("isBootShell")), QVariant(false));
        // The folder still blocks the path, so the removal fails too and gets its own message.
        reply = call(f, {{QStringLiteral("target"), QStringLiteral("toggle_boot_shell")}, {QStringLiteral("enable"), false}});
        QCOMPARE(reply.value(QStringLiteral("ok")), QVariant(false));
        QCOMPARE(reply.value(QStringLiteral("message")).toString(),
                 QStringLiteral("Could not remove the CorvaneOS autostart entry %1.").arg(shell.EntryPath()));
        // Ends the redirection, so later tests in this process do not look into a folder that is
        // about to be deleted.
        qunsetenv("XDG_CONFIG_HOME");
    }

    // The message says what this machine did: the models' page cache, not
    // WSL2 and the standby list; one still at work at the limit says so.
    void reclaimAnswersWhenDone_data()
    {
        // The flag is what the reclaim hands to its callback: true when the work ended, false when
        // the time limit came first.
        QTest::addColumn<bool>("finished");
        QTest::addColumn<QString>("message");
        QTest::newRow("finished") << true
                                  << QStringLiteral("Flushed dirty pages and dropped the models folder's page cache \u2014 12.35 GB "
                                                    "Free Physical RAM now available!");
        QTest::newRow("at the limit") << false
                                      << QStringLiteral("Still dropping the models folder's page cache \u2014 12.35 GB Free "
                                                        "Physical RAM available so far.");
    }

    void reclaimAnswersWhenDone()
    {
        QFETCH(bool, finished);
        QFETCH(QString, message);
        ChannelFixture f;
        f.fake.sandboxRoot = Root;
        // The figure is in units of 2^30 bytes. Divided back it is 12.346, which the message
        // rounds to 12.35. Cutting off digits would give 12.34, and units of 10^9 bytes would give
        // 13.26, so both mistakes would show.
        f.fake.memoryFigures.availableBytes = quint64(12.346 * double(1ULL << 30));
        const auto reply = f.send(QStringLiteral("launchHostEnvironment"), QVariantMap {{QStringLiteral("target"), QStringLiteral("reclaim_ram")}});
        // The fake keeps the callback without calling it, so the reply has to stay open until
        // then.
        QVERIFY(!reply->has_value());
        // Only the models folder is handed over, not the whole sandbox.
        QCOMPARE(f.fake.reclaimedFolder, Root + QStringLiteral("/models"));
        // Plays the part of the finished work or of the expired limit, depending on the row.
        f.fake.reclaimDone(finished);
        QTRY_VERIFY(reply->has_value());
        const QVariantMap map = reply->value().value.toMap();
        QCOMPARE(map.value(QStringLiteral("message")).toString(), message);
        // Reaching the limit is not a failure: ok stays true and only the message changes.
        QCOMPARE(map.value(QStringLiteral("ok")), QVariant(true));
        QVERIFY(f.fake.launches.isEmpty());
    }

    void pageCacheReclaimEndsOnItsOwnOrAtTheLimit()
    {
        QTemporaryDir models;
        QFile file(models.filePath(QStringLiteral("a.gguf")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // One mebibyte (1 << 20 bytes) gives the reclaim real data to flush and drop.
        file.write(QByteArray(1 << 20, 'x'));
        // Hands QFile's own buffer to the system before the reclaim starts; until then the data
        // might not be in the page cache.
        file.close();

        // Flushing dirty pages waits for the whole machine's writes: on a busy
        // one that alone can pass the default limit, so the limit here is ample.
        constexpr int ampleMs = 60000;
        PageCacheReclaim reclaim(ampleMs);
        int answers = 0;
        bool finished = false;
        // The callback counts its calls and keeps the last flag, so both a missing answer and a
        // repeated one can be seen.
        reclaim.ReclaimRam(models.path(), [&](bool ended) { ++answers; finished = ended; });
        // The callback must not run before ReclaimRam returns; the answer comes later, through the
        // event loop.
        QCOMPARE(answers, 0);   // nothing runs inside the call
        // Waits five seconds longer than the reclaim's own limit, 65 seconds in all. If the work
        // is too slow, the reclaim answers first and the check of the flag below tells why.
        QTRY_COMPARE_WITH_TIMEOUT(answers, 1, ampleMs + 5000);
        QVERIFY(finished);

        // A limit shorter than the work answers once, at the limit.
        PageCacheReclaim quick(0);
        int quickAnswers = 0;
        // Starts as true, the opposite of the expected value, so that false can only have come
        // from the callback.
        bool quickFinished = true;
        quick.ReclaimRam(models.path(), [&](bool ended) { ++quickAnswers; quickFinished = ended; });
        QTRY_COMPARE(quickAnswers, 1);
        QVERIFY(!quickFinished);
        // Gives the work time to end after the limit has been reported. Its late result must not
        // lead to a second answer, since a request is answered once.
        QTest::qWait(200);
        QCOMPARE(quickAnswers, 1);
    }
};

QTEST_MAIN(TestHostEnvironments)
#include "testhostenvironments.moc"
