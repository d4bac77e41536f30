// The worker against the real engine library: binding, a pinned mount of a
// generated model, the secondary-model load, unload and cache flush, the
// direct stop, and one chat turn streamed and one finished in a burst.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "replytypes.h"
#include "worker/engineworker.h"
#include "worker/moeworkercontroller.h"
#include "worker/workerprotocol.h"

namespace
{
    QString modelPath()
    {
        return QStringLiteral(CORVANE_BUILD_DIR "/test-models/worker-dense.gguf");
    }

    QString chatModelPath()
    {
        return QStringLiteral(CORVANE_BUILD_DIR "/test-models/worker-chatml.gguf");
    }

    WorkerConfig realConfig()
    {
        WorkerConfig config;
        config.engineLibraryPaths = {QStringLiteral(CORVANE_ENGINE_LIBRARY)};
        return config;
    }
}

class TestRealEngine final : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip();
    void generateTurn_data();
    void generateTurn();
    void directStopReachesTheEngine();
};

void TestRealEngine::roundTrip()
{
    const WorkerConfig config = realConfig();
    EngineWorker worker(config, NativeHeap::bind(config.cRuntime, nullptr));
    QList<QVariantMap> replies;
    connect(&worker, &EngineWorker::reply, this, [&replies](const QVariantMap &m) { replies.append(m); });
    const auto run = [&](const QString &name) {
        replies.clear();
        worker.handleCommand({{QStringLiteral("cmd"), name}});
        return replies;
    };

    QVERIFY(run(QStringLiteral("bind_only")).isEmpty()); // unknown name: binds, no reply
    QVERIFY(worker.binder().bindings().cv_g72_02);

    QVERIFY(worker.mounter().ensurePinnedModel(modelPath(), 2));
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies[0].value(QStringLiteral("type")).toString(), QStringLiteral("loaded"));
    QCOMPARE(replies[0].value(QStringLiteral("nLayers")).toLongLong(), 2);
    QVERIFY(replies[0].contains(WorkerKey::residentMb()));

    replies.clear();
    worker.mounter().runProxyLoadHelper(modelPath(), 768, 2);
    QCOMPARE(replies.value(0).value(QStringLiteral("type")).toString(), QStringLiteral("proxy_loaded"));
    QVERIFY(worker.state().secondaryLoaded);

    // The load command itself, with the automatic secondary model.
    replies.clear();
    worker.handleCommand({{QStringLiteral("cmd"), QStringLiteral("load")}, {QStringLiteral("path"), modelPath()},
                          {QStringLiteral("nCtx"), 2048}, {QStringLiteral("nThreads"), 2},
                          {QStringLiteral("autoProxyPath"), modelPath() + QStringLiteral(".missing")}});
    QCOMPARE(replies.size(), 1); // the missing secondary model fails silently
    QCOMPARE(replies[0].value(QStringLiteral("type")).toString(), QStringLiteral("loaded"));
    QCOMPARE(replies[0].value(QStringLiteral("filePath")).toString(), modelPath());
    QCOMPARE(worker.state().loadedModelPath.value_or(QString()), modelPath());

    QCOMPARE(run(QStringLiteral("flush_cache")).value(0).value(QStringLiteral("type")).toString(), QStringLiteral("cache_flushed"));
    QCOMPARE(run(QStringLiteral("unload_proxy")).value(0).value(QStringLiteral("type")).toString(), QStringLiteral("proxy_unloaded"));
    QCOMPARE(run(QStringLiteral("unload")).value(0).value(QStringLiteral("type")).toString(), QStringLiteral("unloaded"));
    QVERIFY(!worker.state().loadedModelPath);

    // The engine is loaded in this process now, so the direct stop reaches it.
    MoeWorkerController controller(config, nullptr);
    controller.requestAbortDirect();
}

void TestRealEngine::generateTurn_data()
{
    QTest::addColumn<bool>("streamTokens");
    QTest::newRow("streamed") << true;
    QTest::newRow("burst") << false;
}

// A chat turn on a ChatML model end to end: analysis report, then either the
// prefill and token updates or one burst with its spool file, and a final
// reply without an error whose text is the last text shown.
void TestRealEngine::generateTurn()
{
    QFETCH(bool, streamTokens);
    QTemporaryDir dir;
    WorkerConfig config = realConfig();
    config.spoolFile = dir.filePath(QStringLiteral("spool.tmp"));
    EngineWorker worker(config, NativeHeap::bind(config.cRuntime, nullptr));
    QList<QVariantMap> replies;
    connect(&worker, &EngineWorker::reply, this, [&replies](const QVariantMap &m) { replies.append(m); });

    worker.handleCommand({{QStringLiteral("cmd"), QStringLiteral("load")}, {QStringLiteral("path"), chatModelPath()},
                          {QStringLiteral("nCtx"), 1024}, {QStringLiteral("nThreads"), 2}});
    QCOMPARE(replyTypes(replies), QStringList {QStringLiteral("loaded")});

    replies.clear();
    const QString prompt = QStringLiteral("Tell me a short story about a fox.");
    worker.handleCommand({{QStringLiteral("cmd"), QStringLiteral("generate")},
                          {QStringLiteral("roles"), QStringList {QStringLiteral("user")}},
                          {QStringLiteral("contents"), QStringList {prompt}},
                          {QStringLiteral("userQuery"), prompt},
                          {QStringLiteral("streamTokens"), streamTokens},
                          {QStringLiteral("temperature"), 0.0},
                          {QStringLiteral("maxNewTokens"), 24}});
    const QStringList types = replyTypes(replies);
    QVERIFY2(types.size() >= 3, qPrintable(types.join(u',')));
    QCOMPARE(types.first(), QStringLiteral("stage12_done"));
    QCOMPARE(types.last(), QStringLiteral("gen_done"));
    const QVariantMap done = replies.last();
    QVERIFY2(done.value(QStringLiteral("error")).isNull(), qPrintable(done.value(QStringLiteral("error")).toString()));
    const QString text = done.value(QStringLiteral("fullText")).toString();
    QVERIFY(!text.isEmpty());
    // The last update shows what the turn ended with.
    QCOMPARE(replies[replies.size() - 2].value(QStringLiteral("fullText")).toString(), text);
    if (streamTokens)
    {
        QCOMPARE(types[1], QStringLiteral("prefill_done"));
        QVERIFY(replies[1].value(QStringLiteral("promptTokens")).toLongLong() > 0);
        QVERIFY(types.count(QStringLiteral("token_update")) >= 1);
    }
    else
    {
        QVERIFY(!types.contains(QStringLiteral("prefill_done")));
        QFile spool(config.spoolFile);
        QVERIFY(spool.open(QIODevice::ReadOnly));
        QVERIFY(!spool.readAll().isEmpty());
    }
}

// The direct stop from the UI thread reaches the engine the worker loaded: a
// turn that starts after it ends as stopped (-2), once; the next one runs.
void TestRealEngine::directStopReachesTheEngine()
{
    const WorkerConfig config = realConfig();
    EngineWorker worker(config, NativeHeap::bind(config.cRuntime, nullptr));
    QList<QVariantMap> replies;
    connect(&worker, &EngineWorker::reply, this, [&replies](const QVariantMap &m) { replies.append(m); });
    worker.handleCommand({{QStringLiteral("cmd"), QStringLiteral("load")}, {QStringLiteral("path"), chatModelPath()},
                          {QStringLiteral("nCtx"), 1024}, {QStringLiteral("nThreads"), 2}});
    QCOMPARE(replyTypes(replies), QStringList {QStringLiteral("loaded")});
    const EngineFn::Cv06 prefill = worker.binder().bindings().cv_g72_06;
    QVERIFY(prefill);

    MoeWorkerController controller(config, nullptr);
    controller.requestAbortDirect();
    double stats[8] = {};
    QCOMPARE(prefill("user", "hello", 1, nullptr, 1, 0.0f, 8, stats), -2);
    QVERIFY(prefill("user", "hello", 1, nullptr, 1, 0.0f, 8, stats) >= 0);
}

QTEST_GUILESS_MAIN(TestRealEngine)
#include "testrealengine.moc"
