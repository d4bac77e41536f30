// The `load` and `load_proxy` commands through the worker's command loop and
// the fake engine: arguments, the `loaded` mapping, failures and the
// automatic secondary model.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "replytypes.h"
#include "workerharness.h"
#include "worker/engineworker.h"
#include "worker/workerprotocol.h"

// Drives an EngineWorker through WorkerHarness, with the real engine replaced by a scripted fake.
// A test first scripts what a named engine function returns, then runs one command, and finally
// compares three things: the replies sent, the arguments the fake recorded, and the state the
// worker keeps. Each test builds its own harness, so no recorded call or loaded path leaks into
// the next. Within one test the call record grows from command to command, which is why later
// checks look at the last entry.
class TestLoadCommands final : public QObject
{
    Q_OBJECT

private slots:
    void loadMapsItsStatisticsAndArguments();
    void failedLoadNamesTheResolvedPathAndForgetsTheModel();
    void automaticSecondaryModel_data();
    void automaticSecondaryModel();
    void loadProxyPassesItsContextAndReportsErrors();
};

void TestLoadCommands::loadMapsItsStatisticsAndArguments()
{
    // The statistics are positional, and the fractions are chosen to pin the conversions: 2.5 must
    // become 3 descriptors, 31.5 become 32 layers and 1.5 become 2 experts used, so truncating
    // would fail. The first value, 0.49, must read as false, so a plain non-zero test would fail
    // too.
    WorkerHarness h;
    h.fake.script({{"cv_g72_02", QJsonObject {
        {"text", "Mixtral 8x7B"},
        {"stats", jsonNumbers({0.49, 2.5, 46.7, 26000, 24000, 2000, 31.5, 8, 1.5, 999.5, 27000.75, 1800.25})},
    }}});

    const QList<QVariantMap> replies = h.run({{"cmd", "load"}, {"path", "/m/mix.gguf"}, {"nCtx", 2048},
                                              {"nThreads", 6}, {"odirectMode", 1}, {"hotCacheMb", 3072}});
    QCOMPARE(h.fake.callsOf(QStringLiteral("cv_g72_01")), QList<QJsonArray> {QJsonArray {3072}});
    // The requested context of 2048 reaches the engine as 4096, while threads and offload mode
    // pass through unchanged.
    QCOMPARE(h.fake.callsOf(QStringLiteral("cv_g72_02")),
             QList<QJsonArray> {(QJsonArray {"/m/mix.gguf", 4096, 6, 1, 256})});
    const QVariantMap expected = {
        {"type", "loaded"}, {"filePath", "/m/mix.gguf"}, {"modelDesc", "Mixtral 8x7B"},
        {"odirectEnabled", false}, {"odirectActiveFds", qint64(3)},
        {"paramsBillions", 46.7}, {"totalFileMb", 26000.0}, {"coldMoeExpertsMb", 24000.0}, {"hotBackboneMb", 2000.0},
        {"nLayers", qint64(32)}, {"nExperts", qint64(8)}, {"nExpertUsed", qint64(2)},
        {"loadTimeMs", 999.5}, {"rssAfterLoadMb", 27000.75}, {WorkerKey::residentMb(), 1800.25},
        {"hotCacheBudgetMb", qint64(3072)},
    };
    // Comparing the whole list also proves that nothing else was sent, such as a second reply
    // about a secondary model.
    QCOMPARE(replies, QList<QVariantMap> {expected});
    QCOMPARE(h.worker->state().loadedModelPath.value_or(QString()), QStringLiteral("/m/mix.gguf"));
    QVERIFY(h.buffersClean());

    // Defaults: budget 0, context 4096, 8 threads, offload mode 2.
    h.run({{"cmd", "load"}, {"path", "/m/b.gguf"}});
    QCOMPARE(h.fake.callsOf(QStringLiteral("cv_g72_01")).last(), QJsonArray {0});
    QCOMPARE(h.fake.callsOf(QStringLiteral("cv_g72_02")).last(), (QJsonArray {"/m/b.gguf", 4096, 8, 2, 256}));
}

// The first load has to succeed, because otherwise the closing check that no path is remembered
// would pass without proving anything.
void TestLoadCommands::failedLoadNamesTheResolvedPathAndForgetsTheModel()
{
    WorkerHarness h;
    h.run({{"cmd", "load"}, {"path", "/m/first.gguf"}});
    QVERIFY(h.worker->state().loadedModelPath.has_value());

    // The folder must exist before the file is created, since QFile does not create missing parent
    // folders.
    QDir().mkpath(h.dir.filePath(QStringLiteral("v")));
    const QString twin = h.dir.filePath(QStringLiteral("v/qwen2.5-coder-7b-instruct-q4_k_m.gguf"));
    // An empty file is enough here: the vault name is resolved to it by name, and the fake engine
    // supplies the result code.
    QVERIFY(QFile(twin).open(QIODevice::WriteOnly));
    h.fake.script({{"cv_g72_02", QJsonObject {{"result", -2}}}});

    // The command names brain.mq72, but the error must carry the path of the file it was resolved
    // to. The secondary path is there to show that a failed main load stops before the secondary
    // is tried.
    const QList<QVariantMap> replies = h.run({{"cmd", "load"}, {"path", h.dir.filePath(QStringLiteral("v/brain.mq72"))},
                                              {"autoProxyPath", "/m/draft.gguf"}});
    const QVariantMap expected = {{"type", "load_error"}, {"message", QStringLiteral("cv_g72_02 failed (code -2) for ") + twin}};
    QCOMPARE(replies, QList<QVariantMap> {expected});
    QVERIFY(h.fake.callsOf(QStringLiteral("cv_g72_03")).isEmpty());
    QVERIFY(!h.worker->state().loadedModelPath.has_value());
    QVERIFY(h.buffersClean());
}

void TestLoadCommands::automaticSecondaryModel_data()
{
    // A QVariant column lets a row tell a missing key (invalid variant) from a key that holds an
    // empty string.
    QTest::addColumn<QVariant>("autoProxyPath");
    QTest::addColumn<int>("proxyResult");
    QTest::addColumn<QStringList>("replies");
    const QStringList loadedOnly {QStringLiteral("loaded")};
    QTest::newRow("absent") << QVariant() << 0 << loadedOnly;
    QTest::newRow("empty") << QVariant(QString()) << 0 << loadedOnly;
    QTest::newRow("same as the main path") << QVariant(QStringLiteral("/m/main.gguf")) << 0 << loadedOnly;
    // A secondary that fails to load stays silent: the main model is still reported as loaded and
    // no load_error follows.
    QTest::newRow("missing file") << QVariant(QStringLiteral("/m/gone.gguf")) << -2 << loadedOnly;
    QTest::newRow("valid") << QVariant(QStringLiteral("/m/draft.gguf")) << 0
                           << QStringList {QStringLiteral("loaded"), QStringLiteral("proxy_loaded")};
}

void TestLoadCommands::automaticSecondaryModel()
{
    QFETCH(QVariant, autoProxyPath);
    QFETCH(int, proxyResult);
    QFETCH(QStringList, replies);

    WorkerHarness h;
    // In the rows that expect no secondary call the scripted result is 0, so a call made by
    // mistake would succeed and show up as an extra proxy_loaded reply.
    h.fake.script({{"cv_g72_03", QJsonObject {{"result", proxyResult}}}});
    QVariantMap command {{"cmd", "load"}, {"path", "/m/main.gguf"}, {"nThreads", 5}};
    if (autoProxyPath.isValid())
        command.insert(QStringLiteral("autoProxyPath"), autoProxyPath);

    QCOMPARE(replyTypes(h.run(command)), replies);
    // Repeats the worker's expected rule: the secondary is tried when a path is given, is not
    // empty and differs from the main one.
    const bool tried = autoProxyPath.isValid() && !autoProxyPath.toString().isEmpty()
        && (autoProxyPath.toString() != QStringLiteral("/m/main.gguf"));
    if (tried)
    {
        // The 5 threads come from the main load command and differ from the default of 8, so this
        // proves they are carried over. The context is the secondary's own default, 6144.
        QCOMPARE(h.fake.callsOf(QStringLiteral("cv_g72_03")),
                 QList<QJsonArray> {(QJsonArray {autoProxyPath.toString(), 6144, 5, 256})});
    }
    else
    {
        QVERIFY(h.fake.callsOf(QStringLiteral("cv_g72_03")).isEmpty());
    }
    // A tried secondary counts as loaded only with result 0; the missing file row is tried but
    // ends as false.
    QCOMPARE(h.worker->state().secondaryLoaded, tried && (proxyResult == 0));
    QVERIFY(h.buffersClean());
}

void TestLoadCommands::loadProxyPassesItsContextAndReportsErrors()
{
    WorkerHarness h;
    QCOMPARE(replyTypes(h.run({{"cmd", "load_proxy"}, {"path", "/m/d.gguf"}, {"nCtx", 768}})),
             QStringList {QStringLiteral("proxy_loaded")});
    // The engine raises a small secondary context itself; the worker passes it on.
    QCOMPARE(h.fake.callsOf(QStringLiteral("cv_g72_03")), QList<QJsonArray> {(QJsonArray {"/m/d.gguf", 768, 8, 256})});

    // The script is replaced after a successful load, so the failure below must also leave the
    // secondary marked as not loaded.
    h.fake.script({{"cv_g72_03", QJsonObject {{"result", -1}}}});
    const QList<QVariantMap> replies = h.run({{"cmd", "load_proxy"}, {"path", "/m/e.gguf"}});
    const QVariantMap expected = {{"type", "load_error"}, {"message", "corvane_proxy_load failed (code -1) for /m/e.gguf"}};
    QCOMPARE(replies, QList<QVariantMap> {expected});
    // Without nCtx the command falls back to 6144, the same context the automatic secondary gets.
    QCOMPARE(h.fake.callsOf(QStringLiteral("cv_g72_03")).last(), (QJsonArray {"/m/e.gguf", 6144, 8, 256}));
    QVERIFY(!h.worker->state().secondaryLoaded);
    QVERIFY(h.buffersClean());
}

// Runs with a QCoreApplication but without a GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestLoadCommands)
#include "testloadcommands.moc"
