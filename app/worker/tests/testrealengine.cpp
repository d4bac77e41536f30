// The worker against the real engine library: binding, a pinned mount of a
// generated model, the secondary-model load, unload and cache flush, the
// direct stop, one chat turn streamed and one finished in a burst, and a
// multi-leg turn through each of its two roads.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "replytypes.h"
#include "worker/engineworker.h"
#include "worker/moeworkercontroller.h"
#include "worker/nativelibrary.h"
#include "worker/workerprotocol.h"

namespace
{
    QString modelPath()
    {
        return QStringLiteral(CORVANE_BUILD_DIR "/test-models/worker-dense.gguf");
    }

    QString runnableModelPath()
    {
        return QStringLiteral(CORVANE_BUILD_DIR "/test-models/worker-runnable.gguf");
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
    void idleStopThenApiCompletionAnswers();
    void multiLegTurn_data();
    void multiLegTurn();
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

    // Stops for turns that are not running never reach the engine.
    MoeWorkerController controller(config, nullptr);
    controller.stopChatTurn(3);
    controller.stopApiTurn(QStringLiteral("api_gone"));
}

// A stop while no turn runs must not end the next API completion: one through
// the controller (kept from the engine), and one that reached the engine's
// flag directly, as a stop that came just after a turn ended does.
void TestRealEngine::idleStopThenApiCompletionAnswers()
{
    QTemporaryDir dir;
    QVERIFY(QFile::link(runnableModelPath(), dir.filePath(QStringLiteral("chat.gguf"))));
    WorkerConfig config = realConfig();
    config.spoolFile = dir.filePath(QStringLiteral("spool/spool.tmp"));
    config.phoneModelsFolder = dir.path();
    MoeWorkerController controller(config, nullptr);
    QList<QVariantMap> results;
    connect(&controller, &MoeWorkerController::workerEvent, this, [&results](const QVariantMap &m) {
        if (m.value(QStringLiteral("type")).toString() == QStringLiteral("openai_result"))
            results.append(m);
    });
    const auto complete = [&](const QString &requestId) {
        QVERIFY(controller.runOpenAiComplete({QStringLiteral("system"), QStringLiteral("user")},
                                             {QStringLiteral("Be brief."), QStringLiteral("Say hello.")}, requestId,
                                             QStringLiteral("chat"), 0.0, 16, 2));
    };
    complete(QStringLiteral("api_warm"));
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 120000);

    controller.stopChatTurn(1); // the chat's STOP with no turn running
    controller.stopApiTurn(QStringLiteral("api_warm")); // a turn that ended
    using StopFn = void (*)();
    NativeLibrary engine = NativeLibrary::openIfLoaded(QStringLiteral(CORVANE_ENGINE_LIBRARY));
    QVERIFY(engine.isOpen());
    reinterpret_cast<StopFn>(engine.symbol("cv_g72_13", nullptr))(); // a late stop in the engine itself
    engine.close();

    complete(QStringLiteral("api_next"));
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 2, 120000);
    const QVariantMap next = results.last();
    QCOMPARE(next.value(QStringLiteral("requestId")).toString(), QStringLiteral("api_next"));
    QVERIFY2(next.value(QStringLiteral("error")).isNull(), qPrintable(next.value(QStringLiteral("error")).toString()));
    QVERIFY(!next.value(QStringLiteral("text")).toString().isEmpty());
    QVERIFY(!next.contains(QStringLiteral("stopped")));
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

void TestRealEngine::multiLegTurn_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("centerTap");
    QTest::newRow("two-turn road (code)") << QStringLiteral("Write a python function.") << false;
    QTest::newRow("center-tap road") << QStringLiteral("Name a color") << true;
}

// A multi-leg turn sent by the controller, on a generated leg and reconciler:
// the base is the one file of runnable size, mounted with a progress trace,
// and the answer comes by the road the query's class picks.
void TestRealEngine::multiLegTurn()
{
    QFETCH(QString, query);
    QFETCH(bool, centerTap);
    QTemporaryDir dir;
    const QString leg = dir.filePath(QStringLiteral("leg.gguf"));
    const QString reconciler = dir.filePath(QStringLiteral("reconciler.gguf"));
    QVERIFY(QFile::link(runnableModelPath(), leg));
    QVERIFY(QFile::link(chatModelPath(), reconciler));
    WorkerConfig config = realConfig();
    config.spoolFile = dir.filePath(QStringLiteral("spool/spool.tmp"));
    config.phoneModelsFolder = dir.filePath(QStringLiteral("phone"));
    MoeWorkerController controller(config, nullptr);
    QList<QVariantMap> replies;
    connect(&controller, &MoeWorkerController::workerEvent, this, [&replies](const QVariantMap &m) { replies.append(m); });
    QVERIFY(controller.generateVeskoMultiLeg({QStringLiteral("Leg")}, {leg}, 2, 0, QStringLiteral("Reconciler"), reconciler,
                                             QString(), query, 7));
    QTRY_VERIFY_WITH_TIMEOUT(!replies.isEmpty() && (replies.last().value(QStringLiteral("type")).toString() == u"gen_done"), 300000);

    const QStringList types = replyTypes(replies);
    QCOMPARE(types.first(), QStringLiteral("stage12_done"));
    QVERIFY2(types.contains(QStringLiteral("loaded")), qPrintable(types.join(u',') + u' ' + replies.last().value(QStringLiteral("fullText")).toString()));
    const QVariantMap done = replies.last();
    QVERIFY2(done.value(QStringLiteral("error")).isNull(), qPrintable(done.value(QStringLiteral("error")).toString()));
    QCOMPARE(done.value(QStringLiteral("turnTag")).toLongLong(), 7);
    const QString text = done.value(QStringLiteral("fullText")).toString();
    QVERIFY2(text.startsWith(QStringLiteral("<think>[\U0001F6EB CORVANE FLIGHT DECK")), qPrintable(text.left(200)));
    QVERIFY2(text.contains(QStringLiteral("-> leg.gguf]")), qPrintable(text.left(200)));
    const QString answer = text.mid(text.indexOf(QStringLiteral("</think>\n\n")) + 10);
    QVERIFY(!answer.isEmpty());
    const QVariantMap last = replies[replies.size() - 2];
    QCOMPARE(last.value(QStringLiteral("fullText")).toString(), text);
    QCOMPARE(last.contains(QStringLiteral("kernelHealthSummary")), centerTap);
    QCOMPARE(last.value(QStringLiteral("activeChannels")).toLongLong(), centerTap ? 6 : 1);
    QVERIFY(last.value(QStringLiteral("genTokens")).toLongLong() > 0);
    if (centerTap)
    {
        // The answer showed while it was made: progress updates whose answer
        // part is a start of the final one.
        qsizetype growing = 0;
        for (qsizetype i = 0; i < replies.size() - 2; ++i)
        {
            const QString update = replies[i].value(QStringLiteral("fullText")).toString();
            const qsizetype head = update.indexOf(QStringLiteral("</think>\n\n"));
            const QString shown = (head < 0) ? QString() : update.mid(head + 10);
            if (shown.isEmpty())
                continue;
            ++growing;
            QVERIFY2(answer.startsWith(shown), qPrintable(shown + u'|' + answer));
        }
        QVERIFY2(growing >= 1, qPrintable(types.join(u',')));
    }
}

// The direct stop from the UI thread reaches the engine the worker loaded: a
// turn that starts after it ends as stopped (-2), once; the next one runs.
QTEST_GUILESS_MAIN(TestRealEngine)
#include "testrealengine.moc"
