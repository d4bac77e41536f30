// The worker's command loop, driven directly on the test's thread.
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "fakeengine.h"
#include "worker/engineworker.h"
#include "worker/workerprotocol.h"

namespace
{
    // A worker whose replies are collected in a list.
    struct Harness
    {
        // config.cRuntime decides which heap the worker allocates from, so the caller picks the C
        // library's or the fake's through the config alone. The connection is made in the body,
        // when both worker and replies exist.
        explicit Harness(const WorkerConfig &config)
            : worker {config, NativeHeap::bind(config.cRuntime, nullptr)}
        {
            // Without a receiver object the lambda runs directly inside the emit, so replies is
            // complete when handleCommand() returns. It captures `this`, so a Harness must stay
            // where it was built.
            QObject::connect(&worker, &EngineWorker::reply, [this](const QVariantMap &m) { replies.append(m); });
        }

        // Clearing first limits the result to this one command. The list is returned by value, so
        // a caller can keep it across later runs.
        QList<QVariantMap> run(const QVariantMap &command)
        {
            replies.clear();
            worker.handleCommand(command);
            return replies;
        }

        EngineWorker worker;
        QList<QVariantMap> replies;
    };

    // insert() replaces an existing "cmd" entry, so the name argument wins over one already in
    // `more`.
    QVariantMap cmd(const QString &name, QVariantMap more = {})
    {
        more.insert(QStringLiteral("cmd"), name);
        return more;
    }

    // A reply without a type gives an empty string. This also covers the default map that value(0)
    // returns for an empty list, so a missing reply fails the comparison instead of reading out of
    // range.
    QString typeOf(const QVariantMap &reply)
    {
        return reply.value(QStringLiteral("type")).toString();
    }

    // Standard C heap, so that nothing but the binder could open the fake.
    WorkerConfig libcConfig(const FakeEngine &fake)
    {
        WorkerConfig config = fake.config();
        config.cRuntime = CRuntimeLocation();
        return config;
    }
}

// The tests take a worker through three situations: library not yet opened, library not available,
// and library bound. An unknown command such as "bogus" serves to bind, because it triggers the
// binder but gives no reply and calls no export, so the calls counted afterwards belong to the
// command under test.
class TestEngineWorker final : public QObject
{
    Q_OBJECT

private slots:
    void simpleCommandsNeverOpenTheLibrary_data();
    void simpleCommandsNeverOpenTheLibrary();
    void missingLibraryGivesOnlyAnErrorAndIsRetried();
    void commandsOutsideTheProtocolAreIgnored();
    void simpleCommandsCallTheirExportsOnceBound();
    void commandsStillToComeEndWithTheirFinalReply_data();
    void commandsStillToComeEndWithTheirFinalReply();
    void unloadProxyKeepsTheSecondaryModelFlag();
    void aTurnTagComesBackInEveryReplyOfItsCommand();
};

void TestEngineWorker::simpleCommandsNeverOpenTheLibrary_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reply");
    QTest::newRow("unload") << "unload" << "unloaded";
    QTest::newRow("flush_cache") << "flush_cache" << "cache_flushed";
    QTest::newRow("unload_proxy") << "unload_proxy" << "proxy_unloaded";
}

void TestEngineWorker::simpleCommandsNeverOpenTheLibrary()
{
    QFETCH(QString, command);
    QFETCH(QString, reply);

    QTemporaryDir dir;
    const FakeEngine fake(QStringLiteral("full"), dir);
    Harness h(libcConfig(fake));
    // This has to be the worker's first command, since one outside the simple three would bind the
    // library and spoil the check below.
    const QList<QVariantMap> replies = h.run(cmd(command));
    QCOMPARE(replies.size(), 1);
    // Comparing the whole map also rejects a reply that carries a key besides type.
    QCOMPARE(replies[0], (QVariantMap {{QStringLiteral("type"), reply}}));
    QVERIFY(!fake.isLoadedInProcess());
}

void TestEngineWorker::missingLibraryGivesOnlyAnErrorAndIsRetried()
{
    QTemporaryDir dir;
    WorkerConfig config;
    // The file does not exist yet. It is copied to this path near the end, to show that the same
    // worker recovers.
    config.engineLibraryPaths = {dir.filePath(QStringLiteral("libcorvane_llama_moe.so"))};
    Harness h(config);

    // The unknown name and the empty map belong here because binding is tried before the name is
    // judged: without a library they give the load error, with one they are silently ignored.
    const QVariantMap commands[] = {
        cmd(QStringLiteral("generate"), {{QStringLiteral("roles"), QStringList {"user"}}, {QStringLiteral("contents"), QStringList {"hi"}}}),
        cmd(QStringLiteral("generate")), // the next command tries again
        cmd(QStringLiteral("no_such_command")),
        QVariantMap(), // no cmd at all
    };
    for (const QVariantMap &c : commands)
    {
        const QList<QVariantMap> replies = h.run(c);
        QCOMPARE(replies.size(), 1);
        QCOMPARE(typeOf(replies[0]), QStringLiteral("error"));
        QVERIFY(replies[0].value(QStringLiteral("message")).toString().startsWith(QStringLiteral("Failed to load libcorvane_llama_moe.so: ")));
    }

    // An API request learns at once which request failed.
    const QList<QVariantMap> api = h.run(cmd(QStringLiteral("openai_complete"), {{QStringLiteral("requestId"), QStringLiteral("req_42")}}));
    QCOMPARE(api.size(), 1);
    QCOMPARE(typeOf(api[0]), QStringLiteral("error"));
    QCOMPARE(api[0].value(QStringLiteral("requestId")).toString(), QStringLiteral("req_42"));

    // The simple commands still answer.
    QCOMPARE(typeOf(h.run(cmd(QStringLiteral("unload"))).value(0)), QStringLiteral("unloaded"));

    // Put in place, the library binds with the next command.
    QVERIFY(QFile::copy(FakeEngine::variantPath(QStringLiteral("full")), config.engineLibraryPaths[0]));
    // An empty list is the sign of success here, as the same command gave an error reply while the
    // library was missing.
    QVERIFY(h.run(cmd(QStringLiteral("no_such_command"))).isEmpty());
    QVERIFY(h.worker.binder().bindings().cv_g72_02);
}

void TestEngineWorker::commandsOutsideTheProtocolAreIgnored()
{
    QTemporaryDir dir;
    const FakeEngine fake(QStringLiteral("full"), dir);
    Harness h(libcConfig(fake));
    QVERIFY(h.run(cmd(QStringLiteral("bogus"))).isEmpty());
    QVERIFY(fake.isLoadedInProcess()); // the name was unknown, but binding was attempted
    QVERIFY(h.run({}).isEmpty());
    // A number in place of the name is treated like an unknown name and must not give an error
    // reply.
    QVERIFY(h.run({{QStringLiteral("cmd"), 5}}).isEmpty());
    QVERIFY(h.run(cmd(QStringLiteral("LOAD"))).isEmpty()); // names are case-sensitive
}

void TestEngineWorker::simpleCommandsCallTheirExportsOnceBound()
{
    QTemporaryDir dir;
    FakeEngine fake(QStringLiteral("full"), dir);
    QVERIFY(fake.open());
    Harness h(fake.config());
    // Without this step the simple commands would still answer, but without calling an export, and
    // the counts below would be zero.
    h.run(cmd(QStringLiteral("bogus"))); // binds

    const struct
    {
        const char *command;
        const char *reply;
        const char *exportName;
    } rows[] = {
        {"unload", "unloaded", "cv_g72_15"},
        {"flush_cache", "cache_flushed", "cv_g72_14"},
        {"unload_proxy", "proxy_unloaded", "cv_g72_04"},
    };
    for (const auto &row : rows)
    {
        const QList<QVariantMap> replies = h.run(cmd(QString::fromLatin1(row.command)));
        QCOMPARE(replies.size(), 1);
        QCOMPARE(typeOf(replies[0]), QString::fromLatin1(row.reply));
        QCOMPARE(fake.callsOf(QString::fromLatin1(row.exportName)).size(), 1);
    }
    // One call for each row and none besides: neither the binding nor the unknown command may add
    // to the record.
    QCOMPARE(fake.calls().size(), 3);
}

void TestEngineWorker::commandsStillToComeEndWithTheirFinalReply_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("errorKey");
    QTest::newRow("openai_complete") << "openai_complete" << "openai_result" << "error";
}

void TestEngineWorker::commandsStillToComeEndWithTheirFinalReply()
{
    QFETCH(QString, command);
    QFETCH(QString, reply);
    QFETCH(QString, errorKey);

    QTemporaryDir dir;
    FakeEngine fake(QStringLiteral("full"), dir);
    QVERIFY(fake.open());
    Harness h(fake.config());
    // The command carries nothing but its requestId. It must still end in exactly one reply, with
    // an error text and no fullText, so that a waiting client is released.
    const QList<QVariantMap> replies = h.run(cmd(command, {{QStringLiteral("requestId"), QStringLiteral("r7")}}));
    QCOMPARE(replies.size(), 1);
    QCOMPARE(typeOf(replies[0]), reply);
    QVERIFY(!replies[0].value(errorKey).toString().isEmpty());
    QVERIFY(!replies[0].contains(QStringLiteral("fullText")));
    // True for the one row in the table; the condition matters only for rows with another reply
    // type.
    if (reply == QStringLiteral("openai_result"))
        QCOMPARE(replies[0].value(QStringLiteral("requestId")).toString(), QStringLiteral("r7"));
    // fake.config() keeps the fake's own heap, so a block the command failed to free would be
    // counted here.
    QCOMPARE(fake.liveAllocations(), 0);
}

void TestEngineWorker::unloadProxyKeepsTheSecondaryModelFlag()
{
    QTemporaryDir dir;
    FakeEngine fake(QStringLiteral("full"), dir);
    QVERIFY(fake.open());
    Harness h(fake.config());
    // The mounter is called directly below, bypassing handleCommand(), so a command binds the
    // library first.
    h.run(cmd(QStringLiteral("bogus")));

    h.worker.mounter().runProxyLoadHelper(QStringLiteral("/m/draft.gguf"), 768, 8);
    QVERIFY(h.worker.state().secondaryLoaded);
    h.run(cmd(QStringLiteral("unload_proxy")));
    // unload_proxy leaves the flag as the load set it. This differs from unload, which must clear
    // loadedModelPath, as the end of the test checks.
    QVERIFY(h.worker.state().secondaryLoaded);

    QVERIFY(h.worker.mounter().ensurePinnedModel(QStringLiteral("/m/main.gguf")));
    QVERIFY(h.worker.state().loadedModelPath.has_value());
    h.run(cmd(QStringLiteral("unload")));
    QVERIFY(!h.worker.state().loadedModelPath.has_value());
}

void TestEngineWorker::aTurnTagComesBackInEveryReplyOfItsCommand()
{
    QTemporaryDir dir;
    FakeEngine fake(QStringLiteral("full"), dir);
    QVERIFY(fake.open());
    Harness h(fake.config());

    // No model loaded: analysis, then a notice turn (token_update, gen_done).
    const QList<QVariantMap> turn = h.run(cmd(QStringLiteral("generate"),
                                              {{QStringLiteral("roles"), QStringList {"system", "user"}},
                                               {QStringLiteral("contents"), QStringList {"be brief", "hi"}},
                                               {QStringLiteral("userQuery"), QStringLiteral("hi")},
                                               {QStringLiteral("modelLoaded"), false},
                                               {QStringLiteral("turnTag"), qint64(7)}}));
    QVERIFY(turn.size() >= 2);
    QCOMPARE(typeOf(turn.last()), QStringLiteral("gen_done"));
    for (const QVariantMap &reply : turn)
        QCOMPARE(reply.value(QStringLiteral("turnTag")).toLongLong(), 7);

    // The tag belongs to that command only.
    const QList<QVariantMap> flush = h.run(cmd(QStringLiteral("flush_cache")));
    // The same worker runs this command, so a tag kept in its state after generate ended would
    // show up here.
    QCOMPARE(flush.size(), 1);
    QVERIFY(!flush[0].contains(QStringLiteral("turnTag")));
}

// Runs under a QCoreApplication, so no display is needed. No test spins the event loop, because
// the replies arrive before handleCommand() returns.
QTEST_GUILESS_MAIN(TestEngineWorker)
#include "testengineworker.moc"
