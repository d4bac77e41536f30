// The Linux host services against the real programs they start: espeak-ng
// (its speech written to a WAV that sox measures), logind and the screen
// saver (fakes on a private dbus-daemon), xdg-open and the pool benchmark.
#include <poll.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "mock/channelfixture.h"
#include "services/linux/dbuskeepawake.h"
#include "services/linux/processlauncher.h"
#include "services/linux/processspeech.h"

namespace
{
    // Empty permissions leave the mode that the umask gives. The scripts need the owner's execute
    // bit, and the file must be closed before they are started: Linux refuses to run a file that
    // is still open for writing.
    void writeFile(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions = {})
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        if (permissions)
            QVERIFY(file.setPermissions(permissions));
    }

    // Running (not yet reaped or zombie) children of this process.
    int liveChildren()
    {
        // Counts all children, the private dbus-daemon among them, so callers compare with a count
        // taken beforehand and not with a fixed number.
        int count = 0;
        const QString self = QString::number(::getpid());
        for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs))
        {
            // A process can end between the listing and this open, and many entries under /proc
            // have no stat file; both are passed over. The entry "self" is this process, whose
            // parent is another, so it isn't counted.
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // pid (comm) state ppid ...: comm may hold blanks, so split after ')'.
            const QByteArray line = stat.readAll();
            // For "41 (my prog) S 7 ..." the text after the last bracket and its blank is "S 7
            // ...", so field 0 is the state and field 1 the parent's pid.
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields.at(1) == self.toLatin1() && fields.at(0) != "Z")
                ++count;
        }
        return count;
    }

    // Both figures stay 0 when sox gives no usable report, so a failed measurement falls below the
    // limits of the test instead of passing.
    struct WavFigures
    {
        double seconds = 0;
        double maximum = 0;
    };

    WavFigures measure(const QString &wav)
    {
        QProcess sox;
        // With -n there is no output file; the stat effect only measures, and it prints its report
        // to standard error, which is why that stream is read below.
        sox.start(QStringLiteral("sox"), {wav, QStringLiteral("-n"), QStringLiteral("stat")});
        sox.waitForFinished(30000);
        const QString report = QString::fromUtf8(sox.readAllStandardError());
        // The label is used as a regular expression, so brackets in it have to be escaped by the
        // caller.
        const auto figure = [&report](const char *label) {
            const QRegularExpressionMatch match =
                QRegularExpression(QLatin1String(label) + QStringLiteral(":\\s*([-0-9.]+)")).match(report);
            return match.hasMatch() ? match.captured(1).toDouble() : 0.0;
        };
        return {figure("Length \\(seconds\\)"), figure("Maximum amplitude")};
    }

    // Tells whether every write end of the pipe has been closed. The timeout of 0 makes it a look
    // at the present state without waiting. POLLHUP is reported whether or not it is asked for,
    // and since nothing is written to these pipes, a pipe with an open write end gives no event at
    // all.
    bool hungUp(int fd)
    {
        pollfd entry {fd, POLLIN, 0};
        return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLHUP);
    }
}

// logind's manager: each inhibitor is a pipe whose write end goes out; the
// read end tells when every copy of it has been closed.
class FakeLogind final : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    // The read ends belong to this object and stay open until here, so a test can still ask about
    // an inhibitor that was given up long ago.
    ~FakeLogind() override
    {
        for (const int fd : readEnds)
            ::close(fd);
    }
    // One entry for each inhibitor handed out, in order, so last() is the newest. Refused calls
    // add none.
    QList<int> readEnds;
    // One entry for each call, refused ones included.
    QStringList requests;
    bool refuse = false;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        // The mode is put second here, unlike the order of the parameters:
        // "sleep:idle|block|who|why".
        requests << what + QLatin1Char('|') + mode + QLatin1Char('|') + who + QLatin1Char('|') + why;
        if (refuse)
        {
            // This already answers the call with an error, so the empty descriptor returned next
            // is not sent.
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("no inhibitors here"));
            return {};
        }
        int ends[2];
        if (::pipe(ends) != 0)
            return {};
        readEnds << ends[0];
        // The constructor duplicates the descriptor, so the one from pipe() is closed straight
        // after. If it stayed open, this process would hold a write end itself and hungUp could
        // never become true.
        QDBusUnixFileDescriptor handed(ends[1]);   // a copy goes out
        ::close(ends[1]);
        return handed;
    }
};

// Keeps the cookies that are still in force, so a test can see from held whether the display
// inhibitor has been given back.
class FakeScreenSaver final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    QList<uint> held;

public slots:
    uint Inhibit(const QString &, const QString &)
    {
        // Counted up before use, so the first cookie is 1 and 0 is never the answer to a first
        // call.
        held << ++m_next;
        return m_next;
    }
    // A cookie that isn't held is ignored.
    void UnInhibit(uint cookie) { held.removeAll(cookie); }

private:
    uint m_next = 0;
};

// The tests share one private bus and the two fakes on it. The fakes' slots run in this thread's
// event loop, so requests are answered only while a test waits with QTRY or qWait; the tests rely
// on that to act before an answer can arrive.
class TestRealHostServices final : public QObject
{
    Q_OBJECT

private slots:
    // Runs before all tests, and a failure here skips them. The daemon must be up and its address
    // known before the fakes can take their bus names.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_bus.setProgram(QStringLiteral("dbus-daemon"));
        // With --nofork the daemon stays a direct child that cleanup can kill. It chooses a socket
        // name inside the temporary folder and prints the resulting address on descriptor 1, its
        // standard output.
        m_bus.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                            QStringLiteral("--address=unix:dir=") + m_dir.path()});
        m_bus.start();
        QVERIFY2(m_bus.waitForStarted(), "dbus-daemon is needed");
        // The printed address is also the sign that the daemon is ready to be connected to.
        QVERIFY(m_bus.waitForReadyRead(10000));
        m_address = QString::fromUtf8(m_bus.readLine().trimmed());
        QVERIFY(!m_address.isEmpty());

        // The fakes and the code under test get connections with different names, so their calls
        // really pass through the daemon.
        QDBusConnection services = QDBusConnection::connectToBus(m_address, QStringLiteral("fake-services"));
        QVERIFY(services.isConnected());
        QVERIFY(services.registerService(QStringLiteral("org.freedesktop.login1")));
        QVERIFY(services.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
        QVERIFY(services.registerObject(QStringLiteral("/org/freedesktop/login1"), &m_logind, QDBusConnection::ExportAllSlots));
        QVERIFY(services.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &m_screenSaver,
                                        QDBusConnection::ExportAllSlots));
    }

    // The connections are dropped while the daemon is still alive, and only then is it killed and
    // reaped.
    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-services"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        m_bus.kill();
        m_bus.waitForFinished();
    }

    void espeakSpeaksTheNotepadFile()
    {
        const QString shortText = m_dir.filePath(QStringLiteral("short.txt"));
        // A blank, a typographic quote and an apostrophe in the name would break a path that went
        // through a shell unquoted.
        const QString longText = m_dir.filePath(QStringLiteral("long ’q'.txt"));
        writeFile(shortText, "Hello.\r\n");
        // Starts with the same "Hello." as the short text, so speech that ended after the first
        // sentence would be about as long as the short one. The four escaped bytes are one emoji
        // in UTF-8.
        writeFile(longText, "Hello. This answer is read aloud from the notepad file, \xf0\x9f\xa4\x96 "
                            "sentence after sentence, until the whole text has been spoken.\r\n");
        WavFigures figures[2];
        const QString texts[2] = {shortText, longText};
        for (int i = 0; i < 2; ++i)
        {
            const QString wav = m_dir.filePath(QStringLiteral("speech%1.wav").arg(i));
            // With -w the speech goes into a file, so no sound device is needed; -b 1 selects
            // UTF-8 input.
            ProcessSpeech speech(QStringLiteral("espeak-ng"), {QStringLiteral("-b"), QStringLiteral("1"), QStringLiteral("-w"), wav});
            speech.StartSpeech(texts[i]);
            QVERIFY(speech.Process());
            QTRY_COMPARE_WITH_TIMEOUT(speech.Process()->state(), QProcess::NotRunning, 30000);
            QCOMPARE(speech.Process()->exitCode(), 0);
            figures[i] = measure(wav);
        }
        QVERIFY2(figures[0].seconds > 0.2 && figures[0].maximum > 0.05, "the short text makes a sound");
        // If the short text takes 0.6 seconds, the long one must take more than 1.8.
        QVERIFY(figures[1].seconds > 3 * figures[0].seconds);
        QVERIFY(figures[1].maximum > 0.05);
    }

    // The shell replaces itself with sleep, so each speech is exactly one process and stopping it
    // leaves no orphan. The last "sh" becomes $0, and whatever StartSpeech adds after it is a
    // positional parameter that the command ignores.
    void oneSpeechAtATime()
    {
        const QString text = m_dir.filePath(QStringLiteral("notepad.txt"));
        writeFile(text, "x");
        const int before = liveChildren();
        {
            // Stands in for a long speech: runs until it is stopped.
            ProcessSpeech speech(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec sleep 60"), QStringLiteral("sh")});
            speech.StartSpeech(text);
            QTRY_COMPARE(speech.Process()->state(), QProcess::Running);
            // Kept only to compare addresses; the object behind it may be gone after the next
            // start.
            const QProcess *first = speech.Process();
            speech.StartSpeech(text);
            QVERIFY(speech.Process() != first);
            QTRY_COMPARE(speech.Process()->state(), QProcess::Running);
            // Not before + 2: the second start must have ended the first speech.
            QTRY_COMPARE(liveChildren(), before + 1);

            speech.TerminateSpeechProcess();
            QVERIFY(!speech.Process());
            QTRY_COMPARE(liveChildren(), before);
            speech.TerminateSpeechProcess();   // nothing running: nothing happens

            // Left running on purpose, so that the end of the scope has to stop it. The count
            // after the scope is compared at once, without a retry, so the child must be gone by
            // the time the destructor returns.
            speech.StartSpeech(text);
            QTRY_COMPARE(liveChildren(), before + 1);
        }
        // The service going (the window's end) takes the speech with it.
        QCOMPARE(liveChildren(), before);
    }

    // A program that can't be started leaves a process object that is not running. Starting again
    // and terminating must both work from that state, and terminating clears the object.
    void missingSynthesizerStaysSilent()
    {
        ProcessSpeech speech(QStringLiteral("/nonexistent/espeak-ng"));
        speech.StartSpeech(m_dir.filePath(QStringLiteral("none.txt")));
        QTRY_COMPARE(speech.Process()->state(), QProcess::NotRunning);
        speech.StartSpeech(m_dir.filePath(QStringLiteral("none.txt")));
        speech.TerminateSpeechProcess();
        QVERIFY(!speech.Process());
    }

    void keepAwakeHoldsTheInhibitorWhileOn()
    {
        QDBusConnection client = QDBusConnection::connectToBus(m_address, QStringLiteral("client"));
        QVERIFY(client.isConnected());
        // The fake is shared with the fallback test, which turns refusal on.
        m_logind.refuse = false;
        {
            // Both bus names live on the one private daemon, so the same connection serves for
            // both arguments.
            DbusKeepAwake keepAwake(client, client);
            keepAwake.SetKeepAwake(true);
            keepAwake.SetKeepAwake(true);   // one request, not two
            // The locks count as held only once the answers are in, hence the wait.
            QTRY_VERIFY(keepAwake.HoldsSleepLock() && keepAwake.HoldsDisplayLock());
            QCOMPARE(m_logind.requests, QStringList {QStringLiteral("sleep:idle|block|CorvaneOS|Working on an answer")});
            QCOMPARE(m_logind.readEnds.size(), 1);
            QCOMPARE(m_screenSaver.held.size(), 1);
            // Gives a descriptor that is dropped by mistake after the answer time to show as a
            // hang-up.
            QTest::qWait(50);
            QVERIFY(!hungUp(m_logind.readEnds.last()));

            keepAwake.SetKeepAwake(false);
            QVERIFY(hungUp(m_logind.readEnds.last()));   // closed at once, no bus round trip
            // Unlike the descriptor, the screen saver's cookie is given back by a call over the
            // bus, which takes a turn of the event loop.
            QTRY_VERIFY(m_screenSaver.held.isEmpty());
            QVERIFY(!keepAwake.HoldsSleepLock() && !keepAwake.HoldsDisplayLock());

            // Withdrawn before the answers came: they are let go on arrival.
            keepAwake.SetKeepAwake(true);
            // No event loop has run since the line above, so neither answer can have been handled
            // yet.
            keepAwake.SetKeepAwake(false);
            // The request had already gone out, so the fake makes a second pipe all the same; its
            // write end must then be closed on arrival.
            QTRY_COMPARE(m_logind.readEnds.size(), 2);
            QTRY_VERIFY(hungUp(m_logind.readEnds.last()));
            // An empty list could also mean that the screen saver's request is still on its way,
            // so time is given for it to arrive and be undone.
            QTest::qWait(100);
            QVERIFY(m_screenSaver.held.isEmpty());
            QVERIFY(!keepAwake.HoldsSleepLock());

            // A withdrawn request must not block the next one: a third inhibitor is obtained and
            // held to the end of the scope.
            keepAwake.SetKeepAwake(true);
            QTRY_VERIFY(keepAwake.HoldsSleepLock());
            QVERIFY(!hungUp(m_logind.readEnds.last()));
        }
        // Gone while on (the host's end): the descriptor is closed.
        QVERIFY(hungUp(m_logind.readEnds.last()));
        QTRY_VERIFY(m_screenSaver.held.isEmpty());
    }

    void keepAwakeFallsBackToSystemdInhibit()
    {
        // A connection of this name may still be open from the test before; Qt then returns that
        // one.
        QDBusConnection client = QDBusConnection::connectToBus(m_address, QStringLiteral("client"));
        // The refusal by logind is what makes DbusKeepAwake start the program instead.
        m_logind.refuse = true;
        // Records its arguments, then runs the command it was given, as systemd-inhibit does.
        const QString record = m_dir.filePath(QStringLiteral("inhibit-args"));
        const QString program = m_dir.filePath(QStringLiteral("fake-systemd-inhibit"));
        // The arguments go to a temporary name and are then moved, so the record is complete as
        // soon as it exists. "shift 4" drops the four options, and exec turns the script into the
        // command that follows them, keeping its pid.
        writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0-args.tmp\" && mv \"$0-args.tmp\" \"" + QFile::encodeName(record) +
                               "\"\nshift 4\nexec \"$@\"\n",
                  QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const int before = liveChildren();
        {
            DbusKeepAwake keepAwake(client, client, program);
            keepAwake.SetKeepAwake(true);
            QTRY_VERIFY(QFile::exists(record));
            // One child only, because exec replaces the shell instead of starting a process
            // beneath it.
            QTRY_COMPARE(liveChildren(), before + 1);
            QFile args(record);
            QVERIFY(args.open(QIODevice::ReadOnly));
            // The command is a tail that follows /dev/null, which never grows, and with --pid it
            // ends by itself when this process is gone. The inhibitor therefore can't outlive the
            // host, even after a crash.
            QCOMPARE(QString::fromUtf8(args.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                     (QStringList {QStringLiteral("--what=sleep:idle"), QStringLiteral("--who=CorvaneOS"),
                                   QStringLiteral("--why=Working on an answer"), QStringLiteral("--mode=block"),
                                   QStringLiteral("tail"), QStringLiteral("--pid=%1").arg(::getpid()), QStringLiteral("-f"),
                                   QStringLiteral("/dev/null")}));
            QVERIFY(keepAwake.HoldsSleepLock());
            keepAwake.SetKeepAwake(false);
            QVERIFY(!keepAwake.HoldsSleepLock());
            // Turning it off must end the child as well as clear the flag; its exit takes a
            // moment, so the count is retried.
            QTRY_COMPARE(liveChildren(), before);
        }
        m_logind.refuse = false;
    }

    // models_folder through the real launcher and xdg-open, which, with no
    // desktop to ask, hands the folder to $BROWSER: here a recorder.
    void xdgOpenReachesTheFolderHandler()
    {
        // The blank and the accented letter check that the path reaches the handler as one
        // argument and in the right encoding.
        const QString root = m_dir.filePath(QStringLiteral("Corvane OS \u00e9"));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/models")));
        const QString opened = m_dir.filePath(QStringLiteral("opened"));
        const QString handler = m_dir.filePath(QStringLiteral("folder-handler"));
        // Written under another name and moved, so a half-written file is never read. printf adds
        // no newline, so the content can be compared with the path exactly.
        writeFile(handler, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + QFile::encodeName(opened) + ".tmp\" && mv \"" +
                               QFile::encodeName(opened) + ".tmp\" \"" + QFile::encodeName(opened) + "\"\n",
                  QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const QString empty = m_dir.filePath(QStringLiteral("empty-xdg"));
        QDir().mkpath(empty);
        // These variables would lead xdg-open to a desktop's own opener. They are cleared, and the
        // search paths pointed at an empty folder, so no file association of the machine is found
        // before $BROWSER.
        for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                                 "DISPLAY", "WAYLAND_DISPLAY"})
            qunsetenv(name);
        for (const char *name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
            qputenv(name, QFile::encodeName(empty));
        qputenv("BROWSER", QFile::encodeName(handler));

        ChannelFixture f;
        ProcessLauncher launcher;
        f.fake.sandboxRoot = root;
        // The fake fills every place but the tenth, which gets the real launcher.
        HostServices services {f.fake, f.fake, f.fake, f.fake, f.fake, f.fake, f.fake, f.fake,
                               f.fake, launcher, f.fake, f.fake, f.fake};
        DeviceHandlers handlers(services);
        DeviceChannel host(&f.messenger, handlers);
        // The reply comes once xdg-open has handed the folder on and ended.
        const auto openFolder = [&f] {
            const auto reply = f.send(QStringLiteral("launchHostEnvironment"),
                                      QVariantMap {{QStringLiteral("target"), QStringLiteral("models_folder")}});
            // Up to 2000 waits of 10 ms, about 20 seconds. Waiting runs the event loop, which lets
            // the reply come in.
            for (int waited = 0; !reply->has_value() && waited < 20000; waited += 10)
                QTest::qWait(10);
            // Without a reply the map is empty, so the comparison of "ok" fails in both halves of
            // the test.
            return reply->has_value() ? reply->value().value.toMap() : QVariantMap();
        };
        QVariantMap reply = openFolder();
        QCOMPARE(reply.value(QStringLiteral("ok")), QVariant(true));
        QCOMPARE(reply.value(QStringLiteral("message")).toString(), QStringLiteral("Opened Models Vault directory in the file manager."));
        QVERIFY(QFile::exists(opened));
        QFile file(opened);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), root + QStringLiteral("/models"));

        // Nothing that opens folders: xdg-open ends with a failure, and the
        // reply says the folder was not opened.
        qputenv("BROWSER", QFile::encodeName(m_dir.filePath(QStringLiteral("no-such-handler"))));
        reply = openFolder();
        QCOMPARE(reply.value(QStringLiteral("ok")), QVariant(false));
        const QString message = reply.value(QStringLiteral("message")).toString();
        // Only the beginning is fixed; the reason after the colon depends on the launcher and
        // xdg-open.
        QVERIFY2(message.startsWith(QStringLiteral("Could not open the Models Vault directory ") + root + QStringLiteral("/models: ")),
                 qPrintable(message));
        qunsetenv("BROWSER");
    }

    // Five figures are expected for these arguments: one pooled write, a read for each of the
    // files 0, 1 and 2, and one pooled read.
    void poolBenchmarkPrintsItsFigures()
    {
        QTemporaryDir folder;
        QProcess pool;
        pool.start(QStringLiteral(CORVANE_FAT72_POOL), {folder.path(), QStringLiteral("4"), QStringLiteral("3")});
        QVERIFY(pool.waitForFinished(60000));
        const QString out = QString::fromUtf8(pool.readAllStandardOutput());
        QVERIFY2(pool.exitCode() == 0, pool.readAllStandardError().constData());
        // With the multiline option ^ and $ match at each line, so a line with extra text before
        // or after its figure isn't counted.
        const QRegularExpression rate(QStringLiteral("^(pooled write|file [0-2] read|pooled read): [0-9]+\\.[0-9] MB/s$"),
                                      QRegularExpression::MultilineOption);
        int lines = 0;
        for (auto it = rate.globalMatch(out); it.hasNext(); it.next())
            ++lines;
        QVERIFY2(lines == 5, qPrintable(out));
        QVERIFY(QDir(folder.path()).isEmpty());   // the stripes are removed
        // The same object can be started again because the first run has finished. A folder that
        // doesn't exist must end in exit code 1.
        pool.start(QStringLiteral(CORVANE_FAT72_POOL), {folder.filePath(QStringLiteral("missing"))});
        QVERIFY(pool.waitForFinished(10000));
        QCOMPARE(pool.exitCode(), 1);
    }

private:
    // Also holds the bus socket. Declared first and so destroyed last, after the daemon's process
    // object.
    QTemporaryDir m_dir;
    QProcess m_bus;
    QString m_address;
    // Registered on the bus by address, so cleanupTestCase has to disconnect the services before
    // the fakes are destroyed.
    FakeLogind m_logind;
    FakeScreenSaver m_screenSaver;
};

// QProcess and D-Bus need an event loop, so there is an application object, but no display is
// required.
QTEST_GUILESS_MAIN(TestRealHostServices)
#include "testrealhostservices.moc"
