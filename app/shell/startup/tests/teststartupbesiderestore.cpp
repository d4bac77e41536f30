// The start-up as the module wires it (session store, device refresh, models
// scan, command files) against a scripted host and the fake worker: a long
// session restore holds back neither the models scan, nor `load_model`, nor
// the chat's saves; and `load_model auto` finds its model whatever the
// models folder is (a folder, or a link to one elsewhere).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include "commandfiles/commandfilepoller.h"
#include "commandhostchannel.h"
#include "common/errorhooks.h"
#include "helddecode.h"
#include "mock/calllog.h"
#include "mock/fakeworkercontroller.h"
#include "shell/session/chatsessiondocument.h"
#include "shell/session/chatsessionstore.h"
#include "shell/startup/devicerefresh.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/state/ishellparts.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    constexpr qint64 kMib = 1048576;

    // The module's parts that matter at start-up, wired as the module wires them.
    class StartupParts final : public IShellParts
    {
    public:
        explicit StartupParts(CorvaneMainShellState &state)
            : session(state)
            , refresh(state, DeviceRefresh::Steps {
                                 .restoreChatSession = [this](DeviceRefresh::Done done) {
                                     session.restoreChatSession(std::move(done));
                                 },
                                 .scanDownloadedModels = [&state](DeviceRefresh::Done done) {
                                     state.scanDownloadedModels(std::move(done));
                                 },
                             })
            , poller(state, CommandFilePoller::Settings {.pollIntervalMs = 5, .commandTimeoutMs = 600'000})
        {
        }

        void loadBundledSwitchRomHeader() override {}
        void refreshDeviceAndStorage(std::function<void()> done) override
        {
            refresh.refreshDeviceAndStorage(std::move(done));
        }
        void startAdbBridgePoller() override { poller.startAdbBridgePoller(); }
        void startUsbBridgeServer() override {}
        void stopUsbBridgeServer() override {}
        void loadRing60Ledger() override {}
        void persistChatSession(bool alsoWriteReport) override { session.persistChatSession(alsoWriteReport); }
        void noteTakerWriteToNotepad(const QString &, std::function<void()> done) override
        {
            if (done)
                done();
        }
        void stopSpeech(std::function<void()> done) override
        {
            if (done)
                done();
        }
        void readNotepadAloud() override {}
        QString sanitizeForSpeech(const QString &text) override { return text; }
        void finishAdbCommand(const QString &status, const std::optional<QString> &errorText) override
        {
            poller.finishAdbCommand(status, errorText);
        }

        ChatSessionStore session;
        DeviceRefresh refresh;
        CommandFilePoller poller;
    };

    // A sparse model file of 60 MiB that starts like one.
    bool makeModel(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("GGUF") == 4 && file.resize(60 * kMib);
    }

    struct Harness
    {
        // `beforeStart` lays out the sandbox before the shell starts.
        explicit Harness(const std::function<void(const QString &sandbox)> &beforeStart = {})
        {
            if (beforeStart)
                beforeStart(dir.path());
            ShellServices services {
                .createWorkerController =
                    [this] {
                        auto fake = std::make_unique<FakeWorkerController>(log);
                        worker = fake.get();
                        return std::unique_ptr<IWorkerController>(std::move(fake));
                    },
                .createDeviceChannel =
                    [this] {
                        auto fake = std::make_unique<CommandHostChannel>();
                        host = fake.get();
                        return std::unique_ptr<IDeviceChannel>(std::move(fake));
                    },
                .createParts =
                    [this](CorvaneMainShellState &s) {
                        auto made = std::make_unique<StartupParts>(s);
                        parts = made.get();
                        return std::unique_ptr<IShellParts>(std::move(made));
                    },
            };
            state = std::make_unique<CorvaneMainShellState>(std::move(services));
            state->setSandboxDir(dir.path());
            state->deviceChannel();
            state->start(); // the refresh: restore and scan
        }

        // The result of a command, once it came.
        std::optional<nlohmann::ordered_json> command(const QString &text)
        {
            const qsizetype before = host->results.size();
            host->commands.append(text);
            if (!QTest::qWaitFor([&] { return host->results.size() > before; }, 20000))
                return std::nullopt;
            return nlohmann::ordered_json::parse(host->results.at(before).toStdString());
        }

        // Sends load_model auto; answers the worker's load; the result.
        std::optional<nlohmann::ordered_json> loadModelAuto()
        {
            host->commands.append(u"{\"id\":\"lm\",\"cmd\":\"load_model\",\"model_id\":\"auto\"}"_s);
            const qsizetype results = host->results.size();
            if (!QTest::qWaitFor([&] { return !worker->loadCalls.isEmpty() || host->results.size() > results; }, 20000))
                return std::nullopt;
            if (!worker->loadCalls.isEmpty())
                worker->sendEvent({{u"type"_s, u"loaded"_s}, {u"filePath"_s, worker->loadCalls.last().path}});
            if (!QTest::qWaitFor([&] { return host->results.size() > results; }, 20000))
                return std::nullopt;
            return nlohmann::ordered_json::parse(host->results.at(results).toStdString());
        }

        QTemporaryDir dir;
        CallLog log;
        FakeWorkerController *worker = nullptr;
        CommandHostChannel *host = nullptr;
        StartupParts *parts = nullptr;
        std::unique_ptr<CorvaneMainShellState> state;
    };
}

class TestStartupBesideRestore final : public QObject
{
    Q_OBJECT

private slots:
    void init() { ErrorHooks::resetForTesting(); }

    // The restore is held in its decode for the whole test (a session file
    // that takes long to read): the scan finds the model, load_model loads
    // it, and a chat turn is saved, all before the restore ends.
    void theScanLoadModelAndSavesGoOnWhileARestoreRuns()
    {
        HeldDecode decode;
        Harness h([](const QString &sandbox) {
            QFile session(sandbox + u"/corvane_chat_session.json"_s);
            QVERIFY(session.open(QIODevice::WriteOnly));
            session.write("{\"messages\":[{\"role\":\"user\",\"text\":\"earlier\"}]}");
            QVERIFY(makeModel(sandbox + u"/models/startup-beside.gguf"_s));
        });
        QVERIFY(QTest::qWaitFor([&] { return decode.holds(); }, 20000));
        QVERIFY(QTest::qWaitFor([&] { return !h.state->downloadedModels.isEmpty(); }, 20000));

        const std::optional<nlohmann::ordered_json> result = h.loadModelAuto();
        QVERIFY(result);
        QCOMPARE((*result)["status"], "ok");
        QCOMPARE(h.worker->loadCalls.size(), 1);
        QCOMPARE(QFileInfo(h.worker->loadCalls.first().path).fileName(), u"startup-beside.gguf"_s);

        h.state->messages = {ChatTurnItem {.role = u"user"_s, .text = u"typed meanwhile"_s}};
        h.parts->persistChatSession(false);
        QVERIFY(QTest::qWaitFor([&] { return !h.parts->session.isSaving(); }, 20000));
        QFile saved(h.dir.filePath(u"corvane_chat_session.json"_s));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QList<ChatTurnItem> turns = decodeChatSession(saved.readAll());
        QCOMPARE(turns.size(), 1);
        QCOMPARE(turns.first().text.toString(), u"typed meanwhile"_s);
        QVERIFY(decode.holds());

        decode.release();
        bool refreshed = false;
        h.parts->refreshDeviceAndStorage([&refreshed] { refreshed = true; });
        QVERIFY(QTest::qWaitFor([&] { return refreshed; }, 20000));
        QCOMPARE(h.state->messages.size(), 1); // the typed chat is kept
    }

    // `load_model auto` with the models folder a link to a folder elsewhere
    // (absolute or relative), or a plain folder, loads the model there.
    void loadModelAutoFindsTheModelWhateverTheFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a plain folder") << u"folder"_s;
        QTest::newRow("an absolute link to a folder elsewhere") << u"absolute"_s;
        QTest::newRow("a relative link to a folder elsewhere") << u"relative"_s;
    }
    void loadModelAutoFindsTheModelWhateverTheFolder()
    {
        QFETCH(QString, kind);
        QTemporaryDir elsewhere;
        Harness h([&](const QString &sandbox) {
            const QString target = kind == u"folder"_s ? sandbox + u"/models"_s : elsewhere.filePath(u"store"_s);
            QVERIFY(makeModel(target + u"/linked-model.gguf"_s));
            if (kind == u"absolute"_s)
                QVERIFY(QFile::link(target, sandbox + u"/models"_s));
            if (kind == u"relative"_s)
                QVERIFY(QFile::link(QDir(sandbox).relativeFilePath(target), sandbox + u"/models"_s));
        });
        bool refreshed = false;
        h.parts->refreshDeviceAndStorage([&refreshed] { refreshed = true; });
        QVERIFY(QTest::qWaitFor([&] { return refreshed; }, 20000));
        const std::optional<nlohmann::ordered_json> result = h.loadModelAuto();
        QVERIFY2(result, "no result");
        QCOMPARE((*result)["status"], "ok");
        QCOMPARE(h.worker->loadCalls.size(), 1);
        QCOMPARE(QFileInfo(h.worker->loadCalls.first().path).fileName(), u"linked-model.gguf"_s);
    }
};

QTEST_MAIN(TestStartupBesideRestore)
#include "teststartupbesiderestore.moc"
