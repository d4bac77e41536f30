// The device refresh with a scripted device channel: the reply-to-field
// table, the sandbox fallback, the chain of later loads, APP_START once, the
// plugin preferences and the asset header.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "shell/channels/idevicechannel.h"
#include "shell/channels/unavailableworkercontroller.h"
#include "shell/startup/assetheader.h"
#include "shell/startup/devicerefresh.h"
#include "shell/startup/devicestats.h"
#include "shell/startup/pluginprefs.h"
#include "shell/state/corvanemainshellstate.h"

namespace
{
    // Answers the statistics call with the next scripted reply, later.
    class ScriptedChannel final : public IDeviceChannel
    {
    public:
        // Both lists belong to the Harness and are shared by pointer, so a test can queue replies
        // after the channel has been created. They have to outlive the channel.
        explicit ScriptedChannel(QList<DeviceReply> *replies, QStringList *methods)
            : m_replies(replies)
            , m_methods(methods)
        {
        }
        void invokeMethod(const QString &method, const QVariant &, ReplyCallback callback) override
        {
            m_methods->append(method);
            // With nothing queued the reply is a default one, which stands for a host that does
            // not know the call.
            const DeviceReply reply = m_replies->isEmpty() ? DeviceReply {} : m_replies->takeFirst();
            // Answers from the event loop, after invokeMethod has returned, so a test has to let
            // the loop run before it sees any effect. The callback and the reply are captured by
            // copy because both locals are gone by then.
            QTimer::singleShot(0, [callback, reply] { callback(reply); });
        }

    private:
        QList<DeviceReply> *m_replies;
        QStringList *m_methods;
    };

    DeviceReply mapReply(const QVariantMap &map)
    {
        DeviceReply r;
        r.kind = DeviceReply::Kind::Success;
        r.value = map;
        return r;
    }

    // A started shell state with a refresh on top of it, a temporary data drive and a record of
    // the calls made. The member order matters: the lists are built before the state, whose
    // services point to them, and the refresh is destroyed before the state it refers to.
    struct Harness
    {
        Harness()
            : state(services())
        {
            // Makes the fallback folder CorvaneOS inside the temporary directory. The variable
            // belongs to the process and outlives this Harness.
            qputenv("CORVANE_DRIVE_D", home.path().toUtf8());
            state.start();
            // The restore ends later through a timer and the scan ends within its own call, so
            // both kinds of step are exercised. The restore also notes the sandbox folder it
            // found, which shows that the folder was set before the steps ran.
            refresh = std::make_unique<DeviceRefresh>(state, DeviceRefresh::Steps {
                .restoreChatSession = [this](DeviceRefresh::Done done) { chain.append("restore:" + state.sandboxDir.value_or("")); QTimer::singleShot(0, done); },
                .scanDownloadedModels = [this](DeviceRefresh::Done done) { chain.append("scan"); done(); },
            });
        }

        // Members set one by one: services added later keep their defaults.
        ShellServices services()
        {
            ShellServices s;
            s.createWorkerController = [] { return std::unique_ptr<IWorkerController>(std::make_unique<UnavailableWorkerController>()); };
            // The factory captures this, so the Harness must stay where it was built.
            s.createDeviceChannel = [this] {
                return std::unique_ptr<IDeviceChannel>(std::make_unique<ScriptedChannel>(&replies, &methods));
            };
            return s;
        }

        // Runs one whole refresh, spinning the event loop for up to two seconds because the
        // channel and the restore both answer through timers. A failed wait ends this helper only;
        // the calling test goes on to its own checks.
        void refreshAndWait()
        {
            bool finished = false;
            refresh->refreshDeviceAndStorage([&finished] { finished = true; });
            QVERIFY(QTest::qWaitFor([&] { return finished; }, 2000));
        }

        // Reads the log in the current sandbox folder, so after a folder change it shows a
        // different file. The folder must be set before the call; a log that cannot be opened
        // reads as empty.
        QByteArray log() const
        {
            QFile f(QDir(*state.sandboxDir).filePath("corvane_crash_telemetry.log"));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }

        QTemporaryDir home;
        QList<DeviceReply> replies;
        QStringList methods;
        QStringList chain;
        CorvaneMainShellState state;
        std::unique_ptr<DeviceRefresh> refresh;
    };
}

// Qt Test runs the private slots as tests, and a slot whose name ends in _data supplies the rows
// for the slot it is named after.
class TestDeviceRefresh final : public QObject
{
    Q_OBJECT

private slots:
    void replyKeysSetFields_data();
    void replyKeysSetFields();
    void hostWithoutStatisticsFallsBack();
    void replyChainAndOneAppStart();
    void theScanDoesNotWaitForTheRestore();
    void fallbackFollowsTheHostsRule();
    void pluginPreferences_data();
    void pluginPreferences();
    void assetHeader_data();
    void assetHeader();
};

// The columns cover each missing-value rule for text and numbers, plus the flag. In the first row
// 12.9 is cut to 12, and 8e9 arrives as a double but is stored as a whole number.
void TestDeviceRefresh::replyKeysSetFields_data()
{
    QTest::addColumn<QVariantMap>("reply");
    QTest::addColumn<QString>("deviceModel");
    QTest::addColumn<QString>("androidRelease");
    QTest::addColumn<qint64>("cpuThreads");
    QTest::addColumn<qint64>("freeUfsBytes");
    QTest::addColumn<qint64>("gpuVramBytes");
    QTest::addColumn<bool>("isBootShell");

    // Earlier values: deviceModel "Old", androidRelease "14", cpuThreads 6,
    // freeUfsBytes 5, gpuVramBytes 7, isBootShell true.
    QTest::newRow("all present") << QVariantMap {{"deviceModel", "Box"}, {"androidRelease", "Debian"}, {"cpuThreads", 12.9},
                                                 {"freeUfsBytes", qint64(1) << 40}, {"gpuVramBytes", 8e9}, {"isBootShell", false}}
                                 << "Box" << "Debian" << qint64(12) << (qint64(1) << 40) << qint64(8'000'000'000) << false;
    // Fields under Keep hold their earlier values (Old, 6, 7), while those under Reset fall to
    // empty text and 0.
    QTest::newRow("all missing") << QVariantMap {} << "Old" << "" << qint64(6) << qint64(0) << qint64(7) << true;
    // The text "8" is not parsed, so cpuThreads stays 6; "big" counts as missing, so freeUfsBytes
    // is reset to 0.
    QTest::newRow("empty and wrong types") << QVariantMap {{"deviceModel", ""}, {"androidRelease", 3}, {"cpuThreads", "8"},
                                                           {"freeUfsBytes", "big"}, {"isBootShell", 1}}
                                           << "Old" << "" << qint64(6) << qint64(0) << qint64(7) << true;
    // Both numbers stop at the 9.2e18 limit with their sign kept.
    QTest::newRow("huge numbers saturate") << QVariantMap {{"freeUfsBytes", 1e300}, {"cpuThreads", -1e300}}
                                           << "Old" << "" << qint64(-9'200'000'000'000'000'000) << qint64(9'200'000'000'000'000'000)
                                           << qint64(7) << true;
}

void TestDeviceRefresh::replyKeysSetFields()
{
    QFETCH(QVariantMap, reply);
    Harness h;
    // These starting values have to agree with the expectations in the data rows, since a kept
    // field is compared with them.
    h.state.deviceModel = "Old";
    h.state.androidRelease = "14";
    h.state.cpuThreads = 6;
    h.state.freeUfsBytes = 5;
    h.state.gpuVramBytes = 7;
    h.state.isBootShell = true;
    // Called directly, without a refresh, so no fallback folder or later step takes part.
    DeviceStats::applyDeviceStats(h.state, reply);
    QTEST(h.state.deviceModel, "deviceModel");
    QTEST(h.state.androidRelease, "androidRelease");
    QTEST(h.state.cpuThreads, "cpuThreads");
    QTEST(h.state.freeUfsBytes, "freeUfsBytes");
    QTEST(h.state.gpuVramBytes, "gpuVramBytes");
    QTEST(h.state.isBootShell, "isBootShell");
}

void TestDeviceRefresh::hostWithoutStatisticsFallsBack()
{
    Harness h; // the channel answers "not implemented"
    h.refreshAndWait();
    QCOMPARE(h.methods.size(), 1);
    QCOMPARE(h.methods.first(), QStringLiteral("readSystemStats_g72")); // the long run-time alias
    // Cleaned so that a difference in separators cannot fail the comparison.
    const QString fallback = QDir::cleanPath(h.home.path() + "/CorvaneOS");
    QCOMPARE(h.state.sandboxDir.value_or(QString()), fallback);
    // The restore is started first and already sees the fallback folder.
    QCOMPARE(h.chain, (QStringList {"restore:" + fallback, "scan"}));
    const QByteArray log = h.log();
    // Without a reply map the record carries the state's own defaults. The closing brace in the
    // expected text also proves that consumerEdition is the last field.
    QVERIFY2(log.contains(R"("event":"APP_START","deviceModel":"Windows x64 Workstation","socModel":"x86_64 AVX2 Processor",)"
                          R"("androidRelease":"","totalRamMb":0,"availRamMb":0,"freeUfsGb":"0.0","downloadedCount":0,)"
                          R"("bestBrain":null,"consumerEdition":false})"),
             log.constData());
}

void TestDeviceRefresh::replyChainAndOneAppStart()
{
    Harness h;
    QTemporaryDir sandbox;
    // The first reply gives 3.5 MB in total, one byte under 1 MB available and 1.5 GB free, which
    // the record shows as 4, 1 and "1.5". The second reply names only a device model.
    h.replies = {mapReply({{"sandboxDir", sandbox.path()}, {"totalRamBytes", 3 * 1048576 + 524288}, {"availRamBytes", 1048575},
                           {"freeUfsBytes", 1610612736}}),
                 mapReply({{"deviceModel", "Other"}})};
    // Set before the refresh because the record is written at the end of the chain; only the last
    // part of the path is logged.
    h.state.bestModelPath = QStringLiteral("C:\\models\\best.gguf");
    h.refreshAndWait();
    QCOMPARE(h.state.sandboxDir.value_or(QString()), sandbox.path());
    QVERIFY(h.log().contains(R"("totalRamMb":4,"availRamMb":1,"freeUfsGb":"1.5","downloadedCount":0,"bestBrain":"best.gguf")"));

    // A later reply without sandboxDir falls back even over the good folder,
    // and APP_START is not logged again.
    h.refreshAndWait();
    QCOMPARE(h.state.deviceModel, QStringLiteral("Other"));
    // The second reply has no freeUfsBytes, so the earlier 1610612736 is cleared.
    QCOMPARE(h.state.freeUfsBytes, 0);
    QCOMPARE(h.state.sandboxDir.value_or(QString()), QDir::cleanPath(h.home.path() + "/CorvaneOS"));
    // The first log is opened by its own path, since log() now reads from the fallback folder.
    QFile first(QDir(sandbox.path()).filePath("corvane_crash_telemetry.log"));
    QVERIFY(first.open(QIODevice::ReadOnly));
    QCOMPARE(first.readAll().count("APP_START"), 1);
    QVERIFY(!h.log().contains("APP_START"));
}

// A long restore (held here until released) does not hold the models scan
// back; the chain, and APP_START, end once both have finished.
void TestDeviceRefresh::theScanDoesNotWaitForTheRestore()
{
    Harness h;
    // Holds the restore's completion call, so the test decides when that step ends.
    DeviceRefresh::Done restoreDone;
    bool scanned = false;
    // A second refresh on the same state, with its own steps; the one inside the Harness is not
    // started here.
    DeviceRefresh refresh(h.state, DeviceRefresh::Steps {
        .restoreChatSession = [&](DeviceRefresh::Done done) { restoreDone = std::move(done); },
        .scanDownloadedModels = [&](DeviceRefresh::Done done) { scanned = true; QTimer::singleShot(0, done); },
    });
    bool finished = false;
    refresh.refreshDeviceAndStorage([&finished] { finished = true; });
    // Waits until the scan has run and the restore has handed over its completion call.
    QVERIFY(QTest::qWaitFor([&] { return scanned && restoreDone; }, 2000));
    // Gives the scan's delayed completion time to arrive, so that from here on only the restore
    // holds the chain open.
    QTest::qWait(20);
    QVERIFY(!finished);
    QVERIFY(!h.log().contains("APP_START"));
    // This second completion brings the count of open steps to zero, so the record is written and
    // finished is set within this very call, with no further wait.
    restoreDone();
    QVERIFY(finished);
    QVERIFY(h.log().contains("APP_START"));
}

// The shell's fallback is the host's rule: the system drive CORVANE_DRIVE_C
// names when there is no data drive, and a data drive folder another account
// could change is passed over.
void TestDeviceRefresh::fallbackFollowsTheHostsRule()
{
    QTemporaryDir data;
    QTemporaryDir system;
    // An earlier Harness may have left this variable set, and a data drive would then be
    // considered before the system drive.
    qunsetenv("CORVANE_DRIVE_D");
    qputenv("CORVANE_DRIVE_C", system.path().toUtf8());
    QCOMPARE(DeviceStats::fallbackSandboxDir(), system.path() + "/CorvaneOS");

    // The folder has to exist before its permissions can be opened up to all accounts.
    QVERIFY(QDir(data.path()).mkdir("CorvaneOS"));
    QVERIFY(QFile::setPermissions(data.filePath("CorvaneOS"), QFile::Permissions(0x7777)));   // rwx for all
    qputenv("CORVANE_DRIVE_D", data.path().toUtf8());
    // The data drive is now named, yet the result is still the system drive's folder.
    QCOMPARE(DeviceStats::fallbackSandboxDir(), system.path() + "/CorvaneOS");
    // Nothing in this test creates adb_bridge, so it has to come from resolving the folder.
    QVERIFY(QFileInfo(system.path() + "/CorvaneOS/adb_bridge").isDir());
    // Cleared so that later tests do not inherit the directories removed at the end of this one.
    qunsetenv("CORVANE_DRIVE_C");
    qunsetenv("CORVANE_DRIVE_D");
}

// The three plugin fields start as true, so an expected true means the file changed nothing.
void TestDeviceRefresh::pluginPreferences_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("filesPdf");
    QTest::addColumn<bool>("intents");
    QTest::addColumn<bool>("htmlPreview");

    QTest::newRow("all set") << QByteArray(R"({"filesPdf":false,"intents":false,"htmlPreview":false,"other":1})") << false << false << false;
    // Keys are judged one by one: the text "false" is ignored, while intents in the same file
    // still takes effect.
    QTest::newRow("text is not a boolean") << QByteArray(R"({"filesPdf":"false","intents":false})") << true << false << true;
    QTest::newRow("not JSON") << QByteArray("{filesPdf:false") << true << true << true;
    // Valid JSON, but refused because its top level is an array.
    QTest::newRow("not an object") << QByteArray("[false]") << true << true << true;
    QTest::newRow("no file") << QByteArray() << true << true << true;
}

void TestDeviceRefresh::pluginPreferences()
{
    QFETCH(QByteArray, file);
    Harness h;
    QTemporaryDir sandbox;
    h.state.setSandboxDir(sandbox.path());
    // A null array marks the row without a file; writing it would create an empty file instead,
    // which is another case.
    if (!file.isNull())
    {
        // The block closes the file at its end, so the content is on disk before the loader reads
        // it.
        QFile f(sandbox.filePath("corvane_plugins.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    loadPluginPrefs(h.state);
    QTEST(h.state.pluginFilesPdf, "filesPdf");
    QTEST(h.state.pluginIntents, "intents");
    QTEST(h.state.pluginHtmlPreview, "htmlPreview");
}

void TestDeviceRefresh::assetHeader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("languageCount");

    // Four different bytes make a wrong byte order visible: reversed, the count would read
    // 0x04030201.
    const QByteArray header = AssetHeader::scrambledHeader(0x01020304);
    QTest::newRow("64 bytes") << header << qint64(0x01020304);
    // The loader reads just the first 64 bytes, so what follows has no effect.
    QTest::newRow("longer file") << header + QByteArray(100, 'x') << qint64(0x01020304);
    // One byte short of the minimum: the count stays at its starting value, 0.
    QTest::newRow("63 bytes") << header.left(63) << qint64(0);
    // Zero bytes XORed with the table give the table's own bytes 12 to 15, read with the last one
    // highest.
    QTest::newRow("not scrambled") << QByteArray(64, '\0') << qint64(quint32(0xcc137fb0));
}

void TestDeviceRefresh::assetHeader()
{
    QFETCH(QByteArray, bytes);
    Harness h;
    QTemporaryDir dir;
    QFile f(dir.filePath("cv_g72_core.dat"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // Flushes the bytes; the loader opens the file by path through a QFile of its own.
    f.close();
    AssetHeader::loadBundledSwitchRomHeader(h.state, f.fileName());
    QTEST(h.state.languageCount, "languageCount");
}

// Supplies main with an application object, which the timers and waits above need for their event
// loop.
QTEST_MAIN(TestDeviceRefresh)
#include "testdevicerefresh.moc"
