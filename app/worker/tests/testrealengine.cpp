// The worker against the real engine library: binding, a pinned mount of a
// generated model, the secondary-model load, unload and cache flush, and the
// direct stop.
#include <QTest>

#include "worker/engineworker.h"
#include "worker/moeworkercontroller.h"
#include "worker/workerprotocol.h"

namespace
{
    QString modelPath()
    {
        return QStringLiteral(CORVANE_BUILD_DIR "/test-models/worker-dense.gguf");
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

QTEST_GUILESS_MAIN(TestRealEngine)
#include "testrealengine.moc"
