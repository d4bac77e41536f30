// The start-up as the module wires it (session store, device refresh, models
// scan, command files) against a scripted host and the fake worker: a long
// session restore holds back neither the models scan, nor `load_model`, nor
// the chat's saves; and `load_model auto` finds its model whatever the
// models folder is (a folder, or a link to one elsewhere).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include "commandshellharness.h"
#include "common/errorhooks.h"
#include "helddecode.h"
#include "shell/session/chatsessiondocument.h"
#include "shell/session/chatsessionstore.h"
#include "shell/startup/devicerefresh.h"
#include "shell/state/corvanemainshellstate.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    constexpr qint64 kMib = 1048576;

    // The module's parts that matter at start-up (session store, device
    // refresh, command files), wired as the module wires them.
    class StartupParts final : public PollerParts
    {
    public:
        StartupParts(CorvaneMainShellState &state, CallLog &log, CommandFilePoller::Settings settings)
            : PollerParts(state, log, settings)
            , session(state)
            , refresh(state, DeviceRefresh::Steps {
                                 .restoreChatSession = [this](DeviceRefresh::Done done) {
                                     session.restoreChatSession(std::move(done));
                                 },
                                 .scanDownloadedModels = [&state](DeviceRefresh::Done done) {
                                     state.scanDownloadedModels(std::move(done));
                                 },
                             })
        {
        }

        void refreshDeviceAndStorage(std::function<void()> done) override
        {
            refresh.refreshDeviceAndStorage(std::move(done));
        }
        void persistChatSession(bool alsoWriteReport) override { session.persistChatSession(alsoWriteReport); }

        ChatSessionStore session;
        DeviceRefresh refresh;
    };

    // A sparse model file of 60 MiB that starts like one.
    bool makeModel(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("GGUF") == 4 && file.resize(60 * kMib);
    }

    // The shell started on the start-up parts; `beforeStart` lays out the
    // sandbox before the shell starts.
    struct Harness : CommandShellHarness<StartupParts>
    {
        explicit Harness(const std::function<void(const QString &sandbox)> &beforeStart = {})
            : CommandShellHarness({.pollIntervalMs = 5, .commandTimeoutMs = 600'000}, beforeStart)
        {
        }

        // Sends load_model auto; answers the worker's load; the result.
        std::optional<nlohmann::ordered_json> loadModelAuto()
        {
            channel->commands.append(u"{\"id\":\"lm\",\"cmd\":\"load_model\",\"model_id\":\"auto\"}"_s);
            const qsizetype results = channel->results.size();
            if (!QTest::qWaitFor([&] { return !worker->loadCalls.isEmpty() || channel->results.size() > results; }, 20000))
                return std::nullopt;
            if (!worker->loadCalls.isEmpty())
                worker->sendEvent({{u"type"_s, u"loaded"_s}, {u"filePath"_s, worker->loadCalls.last().path}});
            if (!waitForResults(results + 1, 20000))
                return std::nullopt;
            return result(results);
        }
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
        // A failed check returns early: the restore must end before the
        // shell's teardown waits for it.
        const auto releaseBeforeTeardown = qScopeGuard([&decode] { decode.release(); });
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
