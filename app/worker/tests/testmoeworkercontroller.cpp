// The controller on the UI thread, with a real worker thread and the fake
// engine.
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "ggufheaderbytes.h"
#include "fakeengine.h"
#include "worker/moeworkercontroller.h"

namespace
{
    QString typeAt(const QSignalSpy &spy, qsizetype i)
    {
        return spy.at(i).at(0).toMap().value(QStringLiteral("type")).toString();
    }

    QVariantMap commandAt(const QSignalSpy &spy, qsizetype i)
    {
        return spy.at(i).at(0).toMap();
    }
}

class TestMoeWorkerController final : public QObject
{
    Q_OBJECT

private slots:
    void sendersThatNeverStartAWorkerDropTheirCommand();
    void commandsCarryTheirFixedValues();
    void commandsRunStrictlyInOrderAndDisposeStopsABlockedCall();
    void stopsReachOnlyTheTurnTheyName();
    void stopWithoutALoadedEngineDoesNothing();
    void disposeLeavesAStuckWorkerToFinishAndDropsItsReplies();
    void disposeOfAnIdleWorkerEndsItsThread();
    void disposeDuringAnEngineCallDoesNotHoldTheUiThread();
};

void TestMoeWorkerController::sendersThatNeverStartAWorkerDropTheirCommand()
{
    QTemporaryDir dir;
    const FakeEngine fake(QStringLiteral("full"), dir);
    MoeWorkerController controller(fake.config(), nullptr);
    QSignalSpy events(&controller, &MoeWorkerController::workerEvent);
    QSignalSpy posted(&controller, &MoeWorkerController::commandPosted);

    controller.flushCache();
    controller.unloadModel();
    controller.unloadProxy();
    QVERIFY(!controller.isStarted());
    QVERIFY(!controller.workerThread());
    QCOMPARE(posted.size(), 0);
    QCOMPARE(events.size(), 0);
    QVERIFY(!fake.isLoadedInProcess());
}

void TestMoeWorkerController::commandsCarryTheirFixedValues()
{
    QTemporaryDir dir;
    FakeEngine fake(QStringLiteral("full"), dir);
    QVERIFY(fake.open());
    // Every engine step fails, so each command ends at once with its final reply.
    fake.script({{"cv_g72_02", QJsonObject {{"result", -2}}}, {"cv_g72_03", QJsonObject {{"result", -2}}},
                 {"cv_g72_05", QJsonObject {{"result", -1}}}, {"cv_g72_06", QJsonObject {{"result", -3}}}});
    MoeWorkerController controller(fake.config(), nullptr);
    QSignalSpy events(&controller, &MoeWorkerController::workerEvent);
    QSignalSpy posted(&controller, &MoeWorkerController::commandPosted);

    QVERIFY(controller.loadModel(QStringLiteral("/m/a.gguf"), 1, std::nullopt));
    QVERIFY(controller.isStarted());
    QVERIFY(controller.loadProxy(QStringLiteral("/m/d.gguf")));
    QVERIFY(controller.generate({"system", "user"}, {"be brief", "hi"}, QStringLiteral("hi"), true, true, false, true, false));
    QVERIFY(controller.generateVeskoMultiLeg({"A"}, {"/m/a.gguf"}, 6, 2, QStringLiteral("R"), QStringLiteral("/m/r.gguf"),
                                             QStringLiteral("sys"), QStringLiteral("q")));
    QVERIFY(controller.runOpenAiComplete({"user"}, {"hello"}, QStringLiteral("req_9"), QStringLiteral("corvane-coder"), 0.7, 99, 4));
    controller.flushCache(); // a worker runs now, so this one is sent
    QCOMPARE(posted.size(), 6);

    const QVariantMap load = commandAt(posted, 0);
    QCOMPARE(load.value("cmd").toString(), QStringLiteral("load"));
    QCOMPARE(load.value("nCtx").toLongLong(), 6144);
    QCOMPARE(load.value("nThreads").toLongLong(), 8);
    QCOMPARE(load.value("odirectMode").toLongLong(), 1);
    QCOMPARE(load.value("hotCacheMb").toLongLong(), 0);
    QVERIFY(load.contains("autoProxyPath") && load.value("autoProxyPath").isNull());

    const QVariantMap proxy = commandAt(posted, 1);
    QCOMPARE(proxy.value("cmd").toString(), QStringLiteral("load_proxy"));
    QCOMPARE(proxy.value("nCtx").toLongLong(), 768);

    const QVariantMap gen = commandAt(posted, 2);
    QCOMPARE(gen.value("temperature").toDouble(), 0.38);
    QCOMPARE(gen.value("maxNewTokens").toLongLong(), 384);
    QCOMPARE(gen.value("cascadeMode").toLongLong(), 0);
    QCOMPARE(gen.value("roles").toStringList(), (QStringList {"system", "user"}));
    QCOMPARE(gen.value("evictProxyAfterBurst").toBool(), true);

    const QVariantMap vesko = commandAt(posted, 3);
    QCOMPARE(vesko.value("cmd").toString(), QStringLiteral("generate_vesko"));
    QCOMPARE(vesko.value("temperature").toDouble(), 0.35);
    QCOMPARE(vesko.value("nThreads").toLongLong(), 6);
    QCOMPARE(vesko.value("legPaths").toStringList(), QStringList {"/m/a.gguf"});

    const QVariantMap api = commandAt(posted, 4);
    QCOMPARE(api.value("requestId").toString(), QStringLiteral("req_9"));
    QCOMPARE(api.value("temperature").toDouble(), 0.7);
    QCOMPARE(api.value("maxTokens").toLongLong(), 99);

    QCOMPARE(commandAt(posted, 5), (QVariantMap {{"cmd", "flush_cache"}}));

    // One final reply per command, on one stream, in the order sent; the
    // multi-leg turn shows its mount progress before its mount fails.
    QTRY_COMPARE(events.size(), 7);
    const QStringList expected = {"load_error", "load_error",    "gen_done",     "token_update",
                                  "gen_done",   "openai_result", "cache_flushed"};
    for (qsizetype i = 0; i < expected.size(); ++i)
        QCOMPARE(typeAt(events, i), expected[i]);
    QCOMPARE(fake.liveAllocations(), 0);
}

void TestMoeWorkerController::commandsRunStrictlyInOrderAndDisposeStopsABlockedCall()
{
    QTemporaryDir dir;
    FakeEngine fake(QStringLiteral("full"), dir);
    QVERIFY(fake.open());
    // The unload export blocks until the engine's stop flag is set.
    fake.script({{"cv_g72_15", QJsonObject {{"block", "stop"}}}, {"cv_g72_02", QJsonObject {{"result", -2}}}});
    MoeWorkerController controller(fake.config(), nullptr);
    QSignalSpy events(&controller, &MoeWorkerController::workerEvent);

    controller.loadModel(QStringLiteral("/m/a.gguf"), 2, std::nullopt); // starts and binds
    controller.unloadModel();
    controller.flushCache();
    QTRY_COMPARE(fake.blocked(), 1);

    // The flush waits behind the blocked unload.
    QTRY_COMPARE(events.size(), 1);
    QCOMPARE(typeAt(events, 0), QStringLiteral("load_error"));
    QVERIFY(fake.callsOf(QStringLiteral("cv_g72_14")).isEmpty());

    controller.dispose(); // the one stop that ends whatever runs
    QTRY_COMPARE(fake.blocked(), 0);
    QCOMPARE(events.size(), 1); // the later replies are dropped with the worker
    QCOMPARE(fake.callsOf(QStringLiteral("cv_g72_13")).size(), 1);
}

void TestMoeWorkerController::stopsReachOnlyTheTurnTheyName()
{
    QTemporaryDir dir;
    FakeEngine fake(QStringLiteral("full"), dir);
    QVERIFY(fake.open());
    QFile model(dir.filePath(QStringLiteral("model.gguf")));
    QVERIFY(model.open(QIODevice::WriteOnly) && model.write(ggufHeaderBytes()) > 0 && model.resize(52'428'801));
    model.close();
    // The turn start blocks until the engine's stop flag is raised.
    fake.script({{"cv_g72_06", QJsonObject {{"block", "stop"}}}});
    MoeWorkerController controller(fake.config(dir.path()), nullptr);
    QList<QVariantMap> results;
    connect(&controller, &MoeWorkerController::workerEvent, this, [&results](const QVariantMap &m) {
        if (m.value(QStringLiteral("type")).toString() == QStringLiteral("openai_result"))
            results.append(m);
    });
    const auto complete = [&](const QString &requestId) {
        controller.runOpenAiComplete({QStringLiteral("user")}, {QStringLiteral("hi")}, requestId,
                                     QStringLiteral("model"), 0.0, 64, 2);
    };
    complete(QStringLiteral("api_1"));
    complete(QStringLiteral("api_2")); // waits behind the first
    QTRY_COMPARE(fake.blocked(), 1);

    // Not running: the chat's turn, an unknown turn, the waiting turn.
    controller.stopChatTurn(5);
    controller.stopApiTurn(QStringLiteral("api_9"));
    controller.stopApiTurn(QStringLiteral("api_2"));
    QTest::qWait(60);
    QVERIFY(fake.callsOf(QStringLiteral("cv_g72_13")).isEmpty());
    QCOMPARE(fake.blocked(), 1);

    controller.stopApiTurn(QStringLiteral("api_1"));
    QTRY_COMPARE(results.size(), 2);
    QVERIFY(!fake.callsOf(QStringLiteral("cv_g72_13")).isEmpty());
    for (const auto &[i, id] : {std::pair {0, "api_1"}, std::pair {1, "api_2"}})
    {
        const QVariantMap result = results.at(i);
        QCOMPARE(result.value(QStringLiteral("type")).toString(), QStringLiteral("openai_result"));
        QCOMPARE(result.value(QStringLiteral("requestId")).toString(), QString::fromLatin1(id));
        QCOMPARE(result.value(QStringLiteral("error")).toString(), QStringLiteral("Generation stopped"));
        QCOMPARE(result.value(QStringLiteral("stopped")).toBool(), true);
    }
    // The waiting turn never reached the engine.
    QCOMPARE(fake.callsOf(QStringLiteral("cv_g72_06")).size(), 1);
}

void TestMoeWorkerController::stopWithoutALoadedEngineDoesNothing()
{
    QTemporaryDir dir;
    const FakeEngine fake(QStringLiteral("full"), dir);
    WorkerConfig config = fake.config();
    config.engineLibraryPaths.prepend(dir.filePath(QStringLiteral("absent.so")));
    MoeWorkerController controller(config, nullptr);
    controller.stopChatTurn(1);
    controller.stopApiTurn(QStringLiteral("api_1"));
    controller.dispose();
    // Nothing was loaded for the stop: no engine initialiser ran here.
    QVERIFY(!fake.isLoadedInProcess());
}

void TestMoeWorkerController::disposeLeavesAStuckWorkerToFinishAndDropsItsReplies()
{
    QTemporaryDir dir;
    FakeEngine fake(QStringLiteral("full"), dir);
    QVERIFY(fake.open());
    // This call ignores the stop flag: only the test releases it.
    fake.script({{"cv_g72_14", QJsonObject {{"block", "release"}}}});
    WorkerConfig config = fake.config();
    config.disposeWaitMs = 50;
    MoeWorkerController controller(config, nullptr);
    QSignalSpy events(&controller, &MoeWorkerController::workerEvent);
    QSignalSpy closed(&controller, &MoeWorkerController::eventsClosed);

    controller.loadModel(QStringLiteral("/m/a.gguf"), 2, std::nullopt);
    controller.flushCache();
    QTRY_COMPARE(fake.blocked(), 1);
    QTRY_COMPARE(events.size(), 1);
    const QPointer<QThread> thread = controller.workerThread();

    controller.dispose();
    QCOMPARE(closed.size(), 1);
    QVERIFY(controller.isDisposed());
    QVERIFY(!controller.isStarted());
    QVERIFY(!thread.isNull()); // still inside the engine call
    QCOMPARE(fake.callsOf(QStringLiteral("cv_g72_13")).size(), 1);
    QVERIFY(fake.callsOf(QStringLiteral("cv_g72_15")).isEmpty()); // dispose sends no unload
    QVERIFY(!controller.loadModel(QStringLiteral("/m/a.gguf"), 2, std::nullopt));

    fake.release();
    QTRY_VERIFY(thread.isNull()); // the thread cleaned up after itself
    QCOMPARE(events.size(), 1);   // the late cache_flushed was dropped
    QCOMPARE(fake.liveAllocations(), 0);
}

void TestMoeWorkerController::disposeOfAnIdleWorkerEndsItsThread()
{
    QTemporaryDir dir;
    FakeEngine fake(QStringLiteral("full"), dir);
    QVERIFY(fake.open());
    MoeWorkerController controller(fake.config(), nullptr);
    QSignalSpy events(&controller, &MoeWorkerController::workerEvent);
    controller.loadProxy(QStringLiteral("/m/d.gguf"));
    QTRY_COMPARE(events.size(), 1);
    const QPointer<QThread> thread = controller.workerThread();
    controller.dispose();
    QVERIFY(thread.isNull());
    controller.dispose(); // a second dispose is harmless
}

// Closing the window during a turn disposes the controller on the UI thread:
// with the default settings that must not freeze the window while the engine
// finishes its call. The bound is far above a prompt return and far below the
// seconds a stuck call would hold it.
void TestMoeWorkerController::disposeDuringAnEngineCallDoesNotHoldTheUiThread()
{
    QTemporaryDir dir;
    FakeEngine fake(QStringLiteral("full"), dir);
    QVERIFY(fake.open());
    fake.script({{"cv_g72_14", QJsonObject {{"block", "release"}}}});
    MoeWorkerController controller(fake.config(), nullptr);
    QSignalSpy events(&controller, &MoeWorkerController::workerEvent);
    controller.loadModel(QStringLiteral("/m/a.gguf"), 2, std::nullopt);
    controller.flushCache();
    QTRY_COMPARE(fake.blocked(), 1);
    const QPointer<QThread> thread = controller.workerThread();

    QElapsedTimer clock;
    clock.start();
    controller.dispose();
    const qint64 disposeMs = clock.elapsed();
    fake.release();
    QTRY_VERIFY(thread.isNull());
    QVERIFY2(disposeMs < 1000, qPrintable(QStringLiteral("dispose held the UI thread %1 ms").arg(disposeMs)));
}

QTEST_GUILESS_MAIN(TestMoeWorkerController)
#include "testmoeworkercontroller.moc"
