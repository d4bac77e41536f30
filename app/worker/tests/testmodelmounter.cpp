// Mounting the pinned main model and the secondary model through the fake
// engine: arguments, reply mapping, worker state and buffer ownership.
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "fakeengine.h"
#include "worker/enginebinder.h"
#include "worker/modelmounter.h"
#include "worker/nativeheap.h"
#include "worker/workerprotocol.h"

namespace
{
    // A mounter over its own copy of the fake engine.
    struct Mount
    {
        // The order of steps matters: the fake is opened and bound before its bindings and its C
        // runtime are handed to the mounter. The heap allocates through the fake's own C runtime,
        // which is how leftover buffers can be counted afterwards. The reply callback captures
        // this, so a Mount has to stay where it was built.
        Mount()
            : fake {QStringLiteral("full"), dir}
            , phone {dir.filePath(QStringLiteral("phone"))}
        {
            fake.open();
            QDir().mkpath(phone);
            binder = std::make_unique<EngineBinder>(QStringList {fake.path()});
            binder->ensureBound(nullptr);
            heap = NativeHeap::bind(fake.config().cRuntime, nullptr);
            mounter = std::make_unique<ModelMounter>(binder->bindings(), heap, state, phone,
                                                     [this](const QVariantMap &m) { replies.append(m); });
        }

        // Every buffer the engine saw was live, and none is left over.
        bool buffersClean() const { return (fake.liveAllocations() == 0) && (fake.foreignPointers() == 0); }

        // Members are built in this order and destroyed in reverse: fake and phone need dir first,
        // and the mounter goes before the state, heap and bindings it was given.
        QTemporaryDir dir;
        FakeEngine fake;
        QString phone;
        std::unique_ptr<EngineBinder> binder;
        NativeHeap heap;
        WorkerState state;
        QList<QVariantMap> replies;
        std::unique_ptr<ModelMounter> mounter;
    };

}

class TestModelMounter final : public QObject
{
    Q_OBJECT

private slots:
    void pinnedModelMountsOnceAndMapsItsStatistics();
    void pinnedModelFailureForgetsTheOldModel();
    void secondaryModelReplies_data();
    void secondaryModelReplies();
};

void TestModelMounter::pinnedModelMountsOnceAndMapsItsStatistics()
{
    Mount m;
    // The engine reports doubles, and the count fields of the reply are rounded with halves going
    // up: 31.5 becomes 32 layers, 8.4 becomes 8 experts and 2.5 becomes 3 used experts.
    m.fake.script({{"cv_g72_02", QJsonObject {
        {"text", QString(300, u'd')}, // longer than the buffer: cut to 255
        {"stats", jsonNumbers({0.5, 3.5, 7.6, 4500, 3000, 1500, 31.5, 8.4, 2.5, 1234.5, 5000.25, 777})},
    }}});

    QVERIFY(m.mounter->ensurePinnedModel(QStringLiteral("/m/main.gguf"), 6, true));
    QCOMPARE(m.fake.callsOf(QStringLiteral("cv_g72_01")), QList<QJsonArray> {QJsonArray {2560}});
    // The 6 is the thread count given by the caller. The last argument is the size of the text
    // buffer, and one of its 256 bytes is kept for the terminator, so 255 characters survive.
    QCOMPARE(m.fake.callsOf(QStringLiteral("cv_g72_02")),
             QList<QJsonArray> {(QJsonArray {"/m/main.gguf", 6144, 6, 2, 256})});
    QCOMPARE(m.replies.size(), 1);
    const QVariantMap loaded = m.replies[0];
    const QVariantMap expected = {
        {"type", "loaded"}, {"filePath", "/m/main.gguf"}, {"modelDesc", QString(255, u'd')},
        {"silentApiSwap", true}, {"odirectEnabled", true}, {"odirectActiveFds", qint64(4)},
        {"paramsBillions", 7.6}, {"totalFileMb", 4500.0}, {"coldMoeExpertsMb", 3000.0}, {"hotBackboneMb", 1500.0},
        {"nLayers", qint64(32)}, {"nExperts", qint64(8)}, {"nExpertUsed", qint64(3)},
        {"loadTimeMs", 1234.5}, {"rssAfterLoadMb", 5000.25}, {WorkerKey::residentMb(), 777.0},
        {"hotCacheBudgetMb", qint64(2560)},
    };
    // The whole map is compared, so a key added to or dropped from the reply fails here as well as
    // a wrong value.
    QCOMPARE(loaded, expected);
    QCOMPARE(m.state.loadedModelPath.value_or(QString()), QStringLiteral("/m/main.gguf"));
    QVERIFY(m.buffersClean());

    // The same model again: nothing is loaded and nothing is sent.
    m.replies.clear();
    // The total of engine calls is the baseline: a remount through a different export would show
    // up too.
    qsizetype calls = m.fake.calls().size();
    QVERIFY(m.mounter->ensurePinnedModel(QStringLiteral("/m/main.gguf")));
    QCOMPARE(m.fake.calls().size(), calls);
    QVERIFY(m.replies.isEmpty());

    // A vault name that resolves to the loaded model counts as that model.
    QDir().mkpath(m.dir.filePath(QStringLiteral("v")));
    // The vault name brain.mq72 resolves to this file name in its own folder, so the file has to
    // exist, but it may be empty.
    const QString vaultModel = m.dir.filePath(QStringLiteral("v/qwen2.5-coder-7b-instruct-q4_k_m.gguf"));
    QVERIFY(QFile(vaultModel).open(QIODevice::WriteOnly));
    QVERIFY(m.mounter->ensurePinnedModel(vaultModel));
    QCOMPARE(m.replies.size(), 1);
    // Mounting vaultModel made calls of its own, so the baseline is taken again before the vault
    // name is tried.
    calls = m.fake.calls().size();
    QVERIFY(m.mounter->ensurePinnedModel(m.dir.filePath(QStringLiteral("v/brain.mq72"))));
    QCOMPARE(m.fake.calls().size(), calls);
    QCOMPARE(m.replies.size(), 1);
    QVERIFY(m.buffersClean());
}

void TestModelMounter::pinnedModelFailureForgetsTheOldModel()
{
    Mount m;
    // Nothing was loaded: a failure says nothing.
    m.fake.script({{"cv_g72_02", QJsonObject {{"sequence", QJsonArray {QJsonObject {}, QJsonObject {{"result", -2}}, QJsonObject {}}}}}});
    QVERIFY(m.mounter->ensurePinnedModel(QStringLiteral("/m/first.gguf")));
    m.replies.clear();

    // The engine let the first model go before it failed on the second.
    QVERIFY(!m.mounter->ensurePinnedModel(QStringLiteral("/m/second.gguf")));
    // The path must be cleared on failure: if it kept first.gguf, the next request for that model
    // would be taken as already loaded and skip the mount.
    QVERIFY(!m.state.loadedModelPath);
    const QVariantMap gone = {{"type", "unloaded"}, {"silentApiSwap", true}};
    QCOMPARE(m.replies, QList<QVariantMap> {gone});
    QVERIFY(m.buffersClean());

    // So the next turn mounts again instead of failing on a model that is gone.
    m.replies.clear();
    QVERIFY(m.mounter->ensurePinnedModel(QStringLiteral("/m/first.gguf")));
    // Three mounts in all: the first model, the failed second one, and the first model again,
    // which uses the last entry of the scripted sequence.
    QCOMPARE(m.fake.callsOf(QStringLiteral("cv_g72_02")).size(), 3);
    QCOMPARE(m.replies.value(0).value(QStringLiteral("type")).toString(), QStringLiteral("loaded"));

    // A failure with nothing loaded sends nothing.
    m.state.loadedModelPath.reset();
    m.replies.clear();
    m.fake.script({{"cv_g72_02", QJsonObject {{"result", -2}}}});
    QVERIFY(!m.mounter->ensurePinnedModel(QStringLiteral("/m/second.gguf")));
    QVERIFY(m.replies.isEmpty());
}

void TestModelMounter::secondaryModelReplies_data()
{
    QTest::addColumn<bool>("viaVault");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("silent");
    QTest::newRow("plain path") << false << 0 << false;
    QTest::newRow("vault name") << true << 0 << false;
    QTest::newRow("failure") << false << -2 << false;
    QTest::newRow("silent failure") << false << -3 << true;
}

void TestModelMounter::secondaryModelReplies()
{
    QFETCH(bool, viaVault);
    QFETCH(int, result);
    QFETCH(bool, silent);

    Mount m;
    // Cells 0, 1, 2, 4 and 5 reach the reply: 0.5 billion parameters, 400.5 MB, 23.5 rounded to 24
    // layers, 88.5 ms and 6000 MB. The cells holding 9 must not appear in it.
    m.fake.script({{"cv_g72_03", QJsonObject {
        {"result", result}, {"text", "draft model"}, {"stats", jsonNumbers({0.5, 400.5, 23.5, 9, 88.5, 6000, 9, 9})},
    }}});
    QString given = QStringLiteral("/m/draft.gguf");
    QString loadedFrom = given;
    if (viaVault)
    {
        loadedFrom = m.phone + QStringLiteral("/qwen2.5-0.5b-instruct-q4_k_m.gguf");
        QVERIFY(QFile(loadedFrom).open(QIODevice::WriteOnly));
        given = QStringLiteral("pocket.mq72"); // no folder: the phone folder's fallbacks
    }
    // Success starts from false and must end true, failure starts from true and must end false.
    m.state.secondaryLoaded = (result != 0); // so that the flag must change

    m.mounter->runProxyLoadHelper(given, 768, 8, silent);
    // The engine gets the resolved file, while the replies below keep the name the caller gave.
    QCOMPARE(m.fake.callsOf(QStringLiteral("cv_g72_03")), QList<QJsonArray> {(QJsonArray {loadedFrom, 768, 8, 256})});
    QCOMPARE(m.state.secondaryLoaded, result == 0);
    QVERIFY(m.buffersClean());

    if (result == 0)
    {
        const QVariantMap expected = {
            {"type", "proxy_loaded"}, {"filePath", given},
            {"modelDesc", viaVault ? QStringLiteral("Vault-resolved secondary model (pocket.mq72)") : QStringLiteral("draft model")},
            {"paramsBillions", 0.5}, {"totalFileMb", 400.5}, {"nLayers", qint64(24)},
            {"loadTimeMs", 88.5}, {"rssAfterLoadMb", 6000.0},
        };
        QCOMPARE(m.replies, QList<QVariantMap> {expected});
    }
    else if (silent)
    {
        QVERIFY(m.replies.isEmpty());
    }
    else
    {
        const QVariantMap expected = {
            {"type", "load_error"}, {"message", QStringLiteral("corvane_proxy_load failed (code -2) for /m/draft.gguf")},
        };
        QCOMPARE(m.replies, QList<QVariantMap> {expected});
    }
}

QTEST_GUILESS_MAIN(TestModelMounter)
#include "testmodelmounter.moc"
