// The `generate` command through the worker and the fake engine: the prompt
// analysis and its rerun, the answers without a model, and the decoding roads.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "fakeengine.h"
#include "worker/commands/promptanalysis.h"
#include "worker/engineworker.h"
#include "worker/workerprotocol.h"

namespace
{
    // Holds a fake engine, a worker on a scripted clock and the replies of the last run. The
    // member order matters: fake is built in dir, and the worker's config holds a lambda that
    // reads times and clockReads. Destruction goes in reverse, so the worker is gone before the
    // clock data, the fake and the directory. The lambdas capture `this`, so the object must not
    // move.
    struct Harness
    {
        explicit Harness(const QString &variant = QStringLiteral("full"))
            : fake {variant, dir}
        {
            fake.open();
            WorkerConfig config = fake.config();
            // The adb_bridge folder is not created here. The spooled burst has to create it, and
            // one test checks that it exists afterwards.
            config.spoolFile = dir.filePath(QStringLiteral("adb_bridge/spool.tmp"));
            // Each reading returns the next scripted time; the last one repeats.
            config.clockMs = [this] { return times.value(std::min<qsizetype>(clockReads++, times.size() - 1), 0); };
            // The worker takes its config at construction, so it can be built only once the spool
            // path and clock are set. This is why it is held by pointer and not in the initialiser
            // list.
            worker = std::make_unique<EngineWorker>(config, NativeHeap::bind(config.cRuntime, nullptr));
            QObject::connect(worker.get(), &EngineWorker::reply, [this](const QVariantMap &m) { replies.append(m); });
        }

        // Replies are cleared for each run but clockReads is not: a second run() goes on reading
        // the time list where the first stopped.
        QList<QVariantMap> run(QVariantMap command)
        {
            command.insert(QStringLiteral("cmd"), QStringLiteral("generate"));
            replies.clear();
            worker->handleCommand(command);
            return replies;
        }

        QStringList types() const
        {
            QStringList out;
            for (const QVariantMap &r : replies)
                out.append(r.value(QStringLiteral("type")).toString());
            return out;
        }

        // Both counters must be zero: no block may still be allocated after the command, and the
        // fake may have counted no foreign pointer.
        bool buffersClean() const { return (fake.liveAllocations() == 0) && (fake.foreignPointers() == 0); }

        QTemporaryDir dir;
        FakeEngine fake;
        // With this single entry every reading is 0 and turns take no time. A test sets its own
        // list before run(); {1000, 1250}, for example, makes a turn of 250 ms.
        QList<qint64> times {0};
        qsizetype clockReads = 0;
        std::unique_ptr<EngineWorker> worker;
        QList<QVariantMap> replies;
    };

    // One analysis result: mode, cue, exact flag and value, analysis time.
    QJsonObject analysis(int mode, const QString &cue = QString(), bool exact = false, double value = 0.0, double ms = 2.5)
    {
        // In this array slot 0 is the analysis time, slots 2 and 3 are the exact flag and value,
        // and slots 8 and 9 hold the figures that later appear as processRssMb (640) and the
        // resident megabytes (12). Slot 1 is the notDetected flag, here 0.
        return {{"result", mode}, {"text", cue}, {"stats", jsonNumbers({ms, 0, exact ? 1.0 : 0.0, value, 0, 0, 0, 0, 640, 12})}};
    }

    // A single user item cannot start the carry-over rerun, which needs an earlier user turn.
    // Options left out take the worker's defaults: the tests below rely on autoRoute and
    // modelLoaded counting as true and streamTokens as false.
    QVariantMap question(const QString &query, QVariantMap more = {})
    {
        more.insert(QStringLiteral("roles"), QStringList {QStringLiteral("user")});
        more.insert(QStringLiteral("contents"), QStringList {query});
        more.insert(QStringLiteral("userQuery"), query);
        return more;
    }
}

// Each test scripts the results of the fake's exports, runs a command and checks the replies
// against the recorded calls. The path through a turn is the analysis (cv_g72_05), perhaps
// repeated with text from an earlier turn, and then either an answer without the model or a
// decoding road. The multi-channel road is a single call of cv_g72_11; the others prefill with
// cv_g72_06 and then go through cv_g72_09 step by step or through one burst call. Whatever
// happens, the turn has to end with gen_done, which also carries the error.
class TestGenerateCommand final : public QObject
{
    Q_OBJECT

private slots:
    void nulInASystemTextKeepsTheTurns();
    void answersWithoutAModel_data();
    void answersWithoutAModel();
    void exactValueTexts_data();
    void exactValueTexts();
    void analysisReportAndArguments();
    void carryOverRerun_data();
    void carryOverRerun();
    void rerunNotTakenStillReportsItsBuffers();
    void roadChoice_data();
    void roadChoice();
    void streamingThrottlesAndJoinsSplitCharacters();
    void burstUsesTheSpoolWhenBound();
    void onlyABurstLeavesTextInTheSpool_data();
    void onlyABurstLeavesTextInTheSpool();
    void multiChannelUnpacksTheCacheFigure_data();
    void multiChannelUnpacksTheCacheFigure();
    void prefillResults_data();
    void prefillResults();
    void lengthBeyondTheBufferIsClamped();
    void heapFailureEndsTheTurnWithAnError_data();
    void heapFailureEndsTheTurnWithAnError();
};

void TestGenerateCommand::answersWithoutAModel_data()
{
    QTest::addColumn<bool>("autoRoute");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("exact");
    QTest::addColumn<QString>("cue");
    QTest::addColumn<bool>("camera");
    QTest::addColumn<bool>("modelLoaded");
    QTest::addColumn<QString>("answer"); // prefix of the answer; empty: a model road
    // The figures in these texts come from the script: 2.50 ms is the default time of analysis(),
    // and 42 is the value the test body passes. The texts are compared as prefixes, so for the
    // camera answer and the notice only the heading is fixed.
    const QString exactAnswer = QStringLiteral("<think>[Z1 UVUVA ZADORAROVO -> <|ENGAGE_SWARM:CH1_MATH|> \u2022 AUTO-GEAR 0 IEEE-754 REFLEX \u2014 2.50 ms scan, 0 MB flash]</think>\n\nExact result: **42**");
    const QString voice = QStringLiteral("<think>[Z1 UVUVA ZADORAROVO -> <|VOICE_DIRECT|> \u2022 WARM RAM CONVERSATIONAL BYPASS \u2014 2.50 ms scan, 0 MB flash]</think>\n\nHello there!");
    const QString camera = QStringLiteral("\U0001F4F7 **Camera Number & Formula Reader");
    const QString notice = QStringLiteral("\U0001F4CC **CH1 Hardware Math");
    // Together the rows fix the order of choice. An exact value answers directly only with
    // autoRoute on and mode 0, and then beats the camera. The camera answer comes next and needs
    // no model, then the notice if no model is loaded, and what remains goes to the model.
    QTest::newRow("exact value") << true << 0 << true << "" << false << true << exactAnswer;
    // The marker up to the colon and the two spaces after it must be gone from the answer. The
    // trailing space is not checked, because the comparison is by prefix.
    QTest::newRow("voice direct") << true << 0 << false << "L1_VOICE_DIRECT:  Hello there! " << false << true << voice;
    QTest::newRow("exact beats camera") << true << 0 << true << "" << true << true << exactAnswer;
    QTest::newRow("routing off: camera") << false << 0 << true << "" << true << true << camera;
    QTest::newRow("mode 1: camera") << true << 1 << true << "" << true << false << camera;
    QTest::newRow("no model") << true << 1 << false << "" << false << false << notice;
    QTest::newRow("model road") << true << 1 << false << "" << false << true << "";
    QTest::newRow("routing off: model road") << false << 0 << true << "" << false << true << "";
}

void TestGenerateCommand::answersWithoutAModel()
{
    QFETCH(bool, autoRoute);
    QFETCH(int, mode);
    QFETCH(bool, exact);
    QFETCH(QString, cue);
    QFETCH(bool, camera);
    QFETCH(bool, modelLoaded);
    QFETCH(QString, answer);

    Harness h;
    // One reading at the start and one at the end: 1250 - 1000 = 250 ms, the 0.25 s expected
    // below.
    h.times = {1000, 1250};
    h.fake.script({{"cv_g72_05", analysis(mode, cue, exact, 42.0)}});
    h.run(question(QStringLiteral("6*7"), {{"autoRoute", autoRoute}, {"fromCameraMath", camera}, {"modelLoaded", modelLoaded}}));
    QVERIFY(h.buffersClean());
    QCOMPARE(h.types().value(0), QStringLiteral("stage12_done"));
    if (answer.isEmpty())
    {
        // A prefill call is enough to prove that the model was asked; how decoding goes on is
        // tested separately.
        QCOMPARE(h.fake.callsOf(QStringLiteral("cv_g72_06")).size(), 1);
        return;
    }
    QCOMPARE(h.types(), (QStringList {"stage12_done", "token_update", "gen_done"}));
    QVERIFY(h.fake.callsOf(QStringLiteral("cv_g72_06")).isEmpty());
    const QVariantMap update = h.replies[1];
    const QVariantMap done = h.replies[2];
    const QString text = done.value(QStringLiteral("fullText")).toString();
    QVERIFY2(text.startsWith(answer), qPrintable(text));
    QCOMPARE(update.value(QStringLiteral("fullText")).toString(), text);
    // value() gives null for a missing key too, so contains() is needed to require an error entry
    // that is present and null.
    QVERIFY(done.contains(QStringLiteral("error")) && done.value(QStringLiteral("error")).isNull());
    QCOMPARE(update.value(QStringLiteral("genTokens")).toLongLong(), 1);
    QCOMPARE(update.value(WorkerKey::residentMb()).toDouble(), 12.0);
    QCOMPARE(update.value(QStringLiteral("processRssMb")).toDouble(), 640.0);
    QCOMPARE(update.value(WorkerKey::zeroStallPct()).toDouble(), 100.0);
    QCOMPARE(update.value(QStringLiteral("wasBurstMode")).toBool(), true);
    const bool isCamera = answer == QStringLiteral("\U0001F4F7 **Camera Number & Formula Reader");
    // Only the camera answer carries skipTts, and with it the query is handed back in
    // restoreInputText.
    QCOMPARE(done.contains(QStringLiteral("skipTts")), isCamera);
    if (isCamera)
        QCOMPARE(done.value(QStringLiteral("restoreInputText")).toString(), QStringLiteral("6*7"));
    // The answers with a think header take their figures from the analysis and the clock. The
    // camera answer and the notice report fixed ones, 1000 tokens per second and 0.001 s, even
    // though the clock advanced by 250 ms.
    if (text.startsWith(u"<think>"))
    {
        // One token over the 2.5 ms of the analysis gives 400; taken over the 250 ms turn it would
        // be 4.
        QCOMPARE(update.value(QStringLiteral("tokPerSec")).toDouble(), 400.0);
        QCOMPARE(update.value(QStringLiteral("turnWallSec")).toDouble(), 0.25);
        QCOMPARE(update.value(QStringLiteral("hotCacheUsedMb")).toDouble(), 204.0);
    }
    else
    {
        QCOMPARE(update.value(QStringLiteral("tokPerSec")).toDouble(), 1000.0);
        QCOMPARE(update.value(QStringLiteral("turnWallSec")).toDouble(), 0.001);
        QCOMPARE(update.value(QStringLiteral("hotCacheUsedMb")).toDouble(), isCamera ? 204.0 : 0.0);
    }
}

void TestGenerateCommand::exactValueTexts_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("integral") << 12.0 << "12";
    QTest::newRow("eighth") << 0.125 << "0.125";
    // At most ten decimals are kept and trailing zeros are dropped, which is why 0.125 above keeps
    // just three.
    QTest::newRow("third") << (1.0 / 3.0) << "0.3333333333";
    QTest::newRow("negative half") << -2.5 << "-2.5";
    // 1e20 is beyond the range of a 64-bit integer (about 9.2e18), so the text cannot be made by
    // casting to one, and it must not use an exponent.
    QTest::newRow("huge integral") << 1e20 << "100000000000000000000";
    // 5e-11 lies halfway between 0 and 1e-10, and the expected text rounds it up instead of to
    // zero.
    QTest::newRow("tie at ten decimals") << 0.00000000005 << "0.0000000001";
}

void TestGenerateCommand::exactValueTexts()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(PromptAnalysis::exactValueText(value), text);
}

void TestGenerateCommand::analysisReportAndArguments()
{
    Harness h;
    // The ten stats slots map one by one to report fields. Slot 5 is a token count given as 11.5
    // and must be reported as 12, so it is rounded and not cut off. The last code, 70000, does not
    // fit in 16 bits and checks that the codes are read as wider integers.
    h.fake.script({{"cv_g72_05", QJsonObject {
        {"result", 3}, {"text", "brief"}, {"codes", jsonNumbers({1, 2, 3, 4, 5, 6, 7, 70000})},
        {"stats", jsonNumbers({4.5, 1, 0, 0, 1, 11.5, 30, 90.5, 512, 0})},
    }}});
    // With these options the cue budget, the second argument, is 32 and the third argument is 0.
    // The later run turns routing on and leaves evictProxyAfterBurst out, and gets 0 and 1.
    h.run(question(QStringLiteral("why is the sky blue"), {{"autoRoute", false}, {"cascadeMode", 0}, {"evictProxyAfterBurst", false}}));
    QCOMPARE(h.fake.callsOf(QStringLiteral("cv_g72_05")),
             QList<QJsonArray> {(QJsonArray {"why is the sky blue", 32, 0, 2048})});
    // The whole map is compared, so a key added to the report has to be added here as well.
    const QVariantMap expected = {
        {"type", "stage12_done"}, {"stage1Ms", 4.5}, {"routeGear", qint64(3)}, {"notDetected", true},
        {"mathSolved", false}, {"mathValue", 0.0}, {"proxyRan", true}, {"proxyTokens", qint64(12)},
        {"proxyMs", 30.0}, {"proxyTokPerSec", 90.5}, {"rssAfterStepOffMb", 512.0}, {"voiceMmapMb", 0.0},
        {"stenoBrief", "brief"},
        {"glyphs8", QVariantList {qint64(1), qint64(2), qint64(3), qint64(4), qint64(5), qint64(6), qint64(7), qint64(70000)}},
    };
    QCOMPARE(h.replies.value(0), expected);

    // Auto-routing on: no cue budget. An empty query is not analysed at all.
    h.run(question(QStringLiteral("again"), {{"autoRoute", true}}));
    QCOMPARE(h.fake.callsOf(QStringLiteral("cv_g72_05")).last(), (QJsonArray {"again", 0, 1, 2048}));
    // A negative result means that the analysis failed. This must not end the turn: only the
    // report is left out.
    h.fake.script({{"cv_g72_05", QJsonObject {{"result", -1}}}});
    h.run(question(QStringLiteral("failing")));
    QCOMPARE(h.types().value(0), QStringLiteral("token_update")); // no stage12_done, straight to a road
    // The call record grows over all runs of this harness, so the count is taken just before the
    // empty query and must stay the same after it.
    const qsizetype analysed = h.fake.callsOf(QStringLiteral("cv_g72_05")).size();
    h.run(question(QString()));
    QCOMPARE(h.fake.callsOf(QStringLiteral("cv_g72_05")).size(), analysed);
    QVERIFY(!h.types().contains(QStringLiteral("stage12_done")));
    QVERIFY(h.buffersClean());
}

void TestGenerateCommand::carryOverRerun_data()
{
    QTest::addColumn<QStringList>("roles");
    QTest::addColumn<QStringList>("contents");
    QTest::addColumn<QString>("rerunPrompt"); // empty: no rerun
    const QStringList three {"user", "assistant", "user"};
    // A rerun needs at least three items, a follow-up phrase in a short last text, and digits in
    // the nearest earlier user turn. The new prompt is that earlier turn, a space and the query.
    QTest::newRow("follow-up") << three << QStringList {"3 apples at 2 each", "ok", "how much is that"}
                               << "3 apples at 2 each how much is that";
    // "how much " has 9 characters, so 63 more make 72, the longest text that still counts as a
    // follow-up. The next row has 73 and gets no rerun.
    QTest::newRow("72 characters") << three << QStringList {"3 apples", "ok", "how much " + QString(63, u'x')}
                                   << "3 apples how much " + QString(63, u'x');
    QTest::newRow("73 characters") << three << QStringList {"3 apples", "ok", "how much " + QString(64, u'x')} << "";
    QTest::newRow("two items") << QStringList {"user", "user"} << QStringList {"3 apples", "how much"} << "";
    QTest::newRow("no phrase") << three << QStringList {"3 apples", "ok", "tell me a joke"} << "";
    // The digit stands in the assistant's turn, which does not count: only user turns are
    // searched.
    QTest::newRow("no digits earlier") << three << QStringList {"apples", "ok 3", "how much"} << "";
    // An earlier turn equal to the query would only repeat it, so there is no rerun although the
    // digit and the phrase are both there.
    QTest::newRow("same text") << three << QStringList {"how much 3", "ok", "how much 3"} << "";
    // Both earlier user turns contain a digit, so the result shows that the search goes backwards
    // and stops at "2 figs".
    QTest::newRow("nearest earlier user turn") << QStringList {"user", "user", "assistant", "user"}
                                               << QStringList {"1 pear", "2 figs", "x", "what about it"} << "2 figs what about it";
}

void TestGenerateCommand::carryOverRerun()
{
    QFETCH(QStringList, roles);
    QFETCH(QStringList, contents);
    QFETCH(QString, rerunPrompt);

    Harness h;
    // The sequence serves one entry per call: the first analysis finds no value in mode 1, and the
    // rerun, if there is one, finds 6 in mode 0.
    h.fake.script({{"cv_g72_05", QJsonObject {{"sequence", QJsonArray {analysis(1), analysis(0, QString(), true, 6.0)}}}}});
    h.run({{"roles", roles}, {"contents", contents}, {"userQuery", contents.last()}});
    const QList<QJsonArray> calls = h.fake.callsOf(QStringLiteral("cv_g72_05"));
    QCOMPARE(calls.size(), rerunPrompt.isEmpty() ? 1 : 2);
    if (rerunPrompt.isEmpty())
        return;
    QCOMPARE(calls[1], (QJsonArray {rerunPrompt, 0, 1, 2048}));
    // The rerun found the value in mode 0: the direct answer shows it.
    QVERIFY(h.replies.last().value(QStringLiteral("fullText")).toString().endsWith(QStringLiteral("Exact result: **6**")));
    QVERIFY(h.buffersClean());
}

void TestGenerateCommand::rerunNotTakenStillReportsItsBuffers()
{
    Harness h;
    // Neither result holds an exact value, so the rerun gives no reason to replace the first
    // result. The two differ in mode, cue, codes and time, so each reported field shows which call
    // it came from.
    QJsonObject first = analysis(2, QStringLiteral("first cue"));
    first.insert("codes", jsonNumbers({9, 9, 9, 9, 9, 9, 9, 9}));
    QJsonObject second = analysis(1, QStringLiteral("second cue"));
    second.insert("codes", jsonNumbers({1, 1, 1, 1, 1, 1, 1, 1}));
    second.insert("stats", jsonNumbers({7, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    h.fake.script({{"cv_g72_05", QJsonObject {{"sequence", QJsonArray {first, second}}}}});
    h.run({{"roles", QStringList {"user", "assistant", "user"}}, {"contents", QStringList {"5 km", "ok", "what about that"}},
           {"userQuery", "what about that"}});
    const QVariantMap report = h.replies.value(0);
    // Mode, cue and time come from the first call; the 7 ms of the rerun must not appear.
    QCOMPARE(report.value("routeGear").toLongLong(), 2);
    QCOMPARE(report.value("stenoBrief").toString(), QStringLiteral("first cue"));
    QCOMPARE(report.value("stage1Ms").toDouble(), 2.5);
    // analysis() leaves this flag at 0 in the first result and only the second sets it to 1, so
    // true must come from the rerun. The same goes for the code 1 below, where the first call had
    // 9.
    QCOMPARE(report.value("notDetected").toBool(), true);
    QCOMPARE(report.value("glyphs8").toList().value(0).toLongLong(), 1);
}

void TestGenerateCommand::roadChoice_data()
{
    QTest::addColumn<bool>("autoRoute");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("cascadeMode");
    QTest::addColumn<int>("maxNewTokens");
    QTest::addColumn<QString>("road");      // export called
    QTest::addColumn<int>("prefillMode");   // for cv_g72_06
    QTest::addColumn<int>("limit");
    // With routing on, mode 3 sends an ordinary question to all channels. The last two columns are
    // not read for this road, so their zeros mean nothing.
    QTest::newRow("multi-channel") << true << 3 << "tell me about rivers" << 0 << 384 << "cv_g72_11" << 0 << 0;
    // A question recognised as code stays on the single road even in mode 3, and its limit is
    // raised from 384 to 4096.
    QTest::newRow("code question stays single") << true << 3 << "Design a REST api" << 0 << 384 << "cv_g72_06" << 2 << 4096;
    // The 4096 for code is a lower bound and not a cap: a request for 9000 keeps its 9000.
    QTest::newRow("c++20 is code") << true << 1 << "templates in c++20" << 0 << 9000 << "cv_g72_06" << 2 << 9000;
    // Other questions on the automatic single road have a lower bound too: 384 becomes 512.
    QTest::newRow("auto mode 1") << true << 1 << "tell me about rivers" << 0 << 384 << "cv_g72_06" << 2 << 512;
    // With routing off the limit passes through unchanged and cascadeMode alone gives the prefill
    // mode: 0 becomes 1, 1 becomes 2, and the out-of-range 5 becomes 0. Mode 3 from the analysis
    // no longer opens the multi-channel road.
    QTest::newRow("routing off, cascade 0") << false << 3 << "rivers" << 0 << 384 << "cv_g72_06" << 1 << 384;
    QTest::newRow("routing off, cascade 1") << false << 3 << "rivers" << 1 << 100 << "cv_g72_06" << 2 << 100;
    QTest::newRow("routing off, cascade 5") << false << 3 << "rivers" << 5 << 100 << "cv_g72_06" << 0 << 100;
}

void TestGenerateCommand::roadChoice()
{
    QFETCH(bool, autoRoute);
    QFETCH(int, mode);
    QFETCH(QString, query);
    QFETCH(int, cascadeMode);
    QFETCH(int, maxNewTokens);
    QFETCH(QString, road);
    QFETCH(int, prefillMode);
    QFETCH(int, limit);

    Harness h;
    h.fake.script({{"cv_g72_05", analysis(mode, QStringLiteral("cue"))}});
    h.run({{"roles", QStringList {"system", "user"}}, {"contents", QStringList {"be brief", query}}, {"userQuery", query},
           {"autoRoute", autoRoute}, {"cascadeMode", cascadeMode}, {"maxNewTokens", maxNewTokens}, {"temperature", 0.25}});
    const QList<QJsonArray> calls = h.fake.callsOf(road);
    QCOMPARE(calls.size(), 1);
    // Checking the other export as well proves that the two roads exclude each other within a
    // turn.
    const QString other = (road == u"cv_g72_11") ? QStringLiteral("cv_g72_06") : QStringLiteral("cv_g72_11");
    QVERIFY(h.fake.callsOf(other).isEmpty());
    const QJsonArray args = calls[0];
    // Roles and contents travel as two strings joined by the 0x1F separator, with the number of
    // items as the third argument. The two lists must therefore keep the same length and order.
    QCOMPARE(args[0].toString(), QStringLiteral("system\x1fuser"));
    QCOMPARE(args[1].toString(), QStringLiteral("be brief\x1f") + query);
    QCOMPARE(args[2].toInt(), 2);
    QCOMPARE(args[3].toString(), QStringLiteral("cue"));
    if (road == u"cv_g72_11")
    {
        // From here on the two exports order their arguments differently: this one has the
        // temperature where cv_g72_06 has the prefill mode. It gets 8 and 32768, not the 384 the
        // row asks for.
        QCOMPARE(args[4].toDouble(), 0.25);
        QCOMPARE(args[5].toInt(), 8);
        QCOMPARE(args[6].toInt(), 32768);
    }
    else
    {
        QCOMPARE(args[4].toInt(), prefillMode);
        QCOMPARE(args[5].toDouble(), 0.25);
        QCOMPARE(args[6].toInt(), limit);
    }
    QVERIFY(h.buffersClean());
}

void TestGenerateCommand::streamingThrottlesAndJoinsSplitCharacters()
{
    Harness h;
    // Clock readings: t0, then one per step.
    h.times = {1000, 1010, 1020, 1050, 1060, 1100};
    // Slot 9 of the step stats is the hot cache figure and is passed on as it is, here 230. The
    // multi-channel road packs two values into its slot 9.
    const QJsonArray stats = jsonNumbers({5, 20, 1, 2, 3, 4, 600, 7, 99, 230});
    // Bytes are given in hex because half a character cannot be written as JSON text. Result 1
    // asks for another step, 0 ends the turn normally and a negative value is an error.
    auto step = [&](const char *hex, int result) { return QJsonObject {{"hex", hex}, {"result", result}, {"stats", stats}}; };
    h.fake.script({
        {"cv_g72_05", analysis(1, QString(), true, 3.0)},
        {"cv_g72_06", QJsonObject {{"stats", jsonNumbers({17.4, 80, 212.5, 3, 4, 5, 6, 0})}}},
        {"cv_g72_09", QJsonObject {{"sequence", QJsonArray {
            step("486920", 1),   // 1010 "Hi ": the first update always goes out
            step("", 1),         // 1020: nothing new, 10 ms later: dropped
            step("F09F", 1),     // 1050: 40 ms since the last one: sent, ends in U+FFFD
            step("9880", 1),     // 1060: dropped
            step("21", 0),       // 1100: the last update always goes out
        }}}},
    });
    h.run(question(QStringLiteral("hello"), {{"streamTokens", true}}));
    // Five steps give three updates, at 1010, 1050 and 1100. The steps at 1020 and 1060 each come
    // only 10 ms after an update that was sent.
    QCOMPARE(h.types(), (QStringList {"stage12_done", "prefill_done", "token_update", "token_update", "token_update", "gen_done"}));
    // The count of 17.4 is reported as the whole number 17, while times and rates keep their
    // fractions.
    const QVariantMap prefill = {
        {"type", "prefill_done"}, {"promptTokens", qint64(17)}, {"prefillMs", 80.0}, {"prefillTokS", 212.5},
        {"prefillOdirectMb", 3.0}, {"prefillOdirectMbS", 4.0}, {WorkerKey::residentMb(), 5.0}, {"processRssMb", 6.0},
    };
    QCOMPARE(h.replies[1], prefill);
    QCOMPARE(h.replies[2].value("fullText").toString(), QStringLiteral("Hi "));
    // F0 9F is only the first half of a four-byte character, so it shows as replacement
    // characters. Start and end are checked apart, which leaves open how many of them the decoder
    // makes.
    QVERIFY(h.replies[3].value("fullText").toString().startsWith(u"Hi \uFFFD"));
    QVERIFY(h.replies[3].value("fullText").toString().endsWith(u"\uFFFD"));
    // The bytes have to be collected over the steps and decoded together: F0 9F followed by 98 80
    // is U+1F600. Decoding each step by itself would leave replacement characters in the final
    // text. The text was complete at 1060, but that update was dropped, so the last one has to
    // bring it.
    QCOMPARE(h.replies[4].value("fullText").toString(), QStringLiteral("Hi \U0001F600!"));
    const QVariantMap last = h.replies[4];
    // Measured from t0, the reading before the first step: 1100 - 1000 = 100 ms.
    QCOMPARE(last.value("turnWallSec").toDouble(), 0.1);
    QCOMPARE(last.value("ch6Status").toLongLong(), 1); // the analysis found an exact value
    QCOMPARE(last.value("hotCacheUsedMb").toDouble(), 230.0);
    QCOMPARE(last.value("wasBurstMode").toBool(), false);
    // Both fields belong to the burst roads and must be absent here, not zero.
    QVERIFY(!last.contains("activeChannels") && !last.contains("totalSweeps"));
    QCOMPARE(h.replies[5].value("fullText").toString(), QStringLiteral("Hi \U0001F600!"));
    QVERIFY(h.replies[5].value("error").isNull());
    QCOMPARE(h.fake.callsOf(QStringLiteral("cv_g72_09")).size(), 5);
    QVERIFY(h.buffersClean());

    // A negative step ends the turn with the text so far.
    h.fake.script({{"cv_g72_09", QJsonObject {{"text", "par"}, {"result", -5}}}});
    // The clock list is used up by now and repeats 1100, so this turn takes no time. Getting "par"
    // alone also shows that no text is carried over from the turn before.
    h.run(question(QStringLiteral("hello"), {{"streamTokens", true}}));
    QCOMPARE(h.replies.last().value("error").toString(), QStringLiteral("Decode halted (code -5)"));
    QCOMPARE(h.replies.last().value("fullText").toString(), QStringLiteral("par"));
}

void TestGenerateCommand::burstUsesTheSpoolWhenBound()
{
    // In no_19 the chain stops at its head, so cv_g72_21 stays unbound although the library has
    // it, and the burst must fall back to cv_g72_10.
    for (const QString &variant : {QStringLiteral("full"), QStringLiteral("no_19")})
    {
        Harness h(variant);
        h.times = {0, 2500};
        // Both exports get the same script, so one set of expectations serves both variants. Slot
        // 0 (9.4) gives 9 for the tokens as well as the sweeps, slot 9 is 0 and gives the default
        // cache figure of 204, and slot 10 gives ch6Status 2.
        const QJsonObject burst {{"text", "partial"}, {"result", -3}, {"stats", jsonNumbers({9.4, 3, 1, 2, 3, 4, 5, 6, 7, 0, 2})}};
        h.fake.script({{"cv_g72_21_burst_spool_dlss", burst}, {"cv_g72_10", burst}});
        h.run(question(QStringLiteral("hello")));
        const bool spooled = variant == u"full";
        QCOMPARE(h.fake.callsOf(QStringLiteral("cv_g72_21_burst_spool_dlss")).size(), spooled ? 1 : 0);
        QCOMPARE(h.fake.callsOf(QStringLiteral("cv_g72_10")).size(), spooled ? 0 : 1);
        if (spooled)
        {
            // The export gets the spool path and the capacity of the text buffer, 196608, which is
            // also the length the clamping test expects.
            QCOMPARE(h.fake.callsOf(QStringLiteral("cv_g72_21_burst_spool_dlss"))[0],
                     (QJsonArray {h.dir.filePath(QStringLiteral("adb_bridge/spool.tmp")), 196608}));
            QVERIFY(QDir(h.dir.filePath(QStringLiteral("adb_bridge"))).exists());
        }
        QCOMPARE(h.types(), (QStringList {"stage12_done", "token_update", "gen_done"}));
        const QVariantMap update = h.replies[1];
        QCOMPARE(update.value("genTokens").toLongLong(), 9);
        QCOMPARE(update.value("totalSweeps").toLongLong(), 9);
        QCOMPARE(update.value("hotCacheUsedMb").toDouble(), 204.0);
        QCOMPARE(update.value("ch6Status").toLongLong(), 2);
        QCOMPARE(update.value("activeChannels").toLongLong(), 1);
        QCOMPARE(update.value("turnWallSec").toDouble(), 2.5);
        // A halted burst reports its code but keeps the text written so far.
        QCOMPARE(h.replies[2].value("error").toString(), QStringLiteral("Burst halted (code -3)"));
        QCOMPARE(h.replies[2].value("fullText").toString(), QStringLiteral("partial"));
        QVERIFY(h.buffersClean());
    }
}

// The shell's heartbeat shows the spool as the running turn's answer: a road
// that writes none must not leave the last burst's text there.
void TestGenerateCommand::onlyABurstLeavesTextInTheSpool_data()
{
    QTest::addColumn<QVariantMap>("command");
    QTest::addColumn<QJsonObject>("analysed");
    QTest::addColumn<QString>("road"); // the export that answered
    // Each row avoids the spooled burst in its own way: by streaming, by the multi-channel road,
    // by an exact value, or for want of a model. An empty road means that no decoding export is
    // expected.
    QTest::newRow("streaming") << question(QStringLiteral("hello"), {{"streamTokens", true}, {"modelLoaded", true}})
                               << analysis(1)
                               << "cv_g72_09";
    QTest::newRow("multi-channel") << question(QStringLiteral("tell me about rivers"), {{"autoRoute", true}, {"modelLoaded", true}})
                                   << analysis(3) << "cv_g72_11";
    QTest::newRow("exact value") << question(QStringLiteral("6*7"), {{"autoRoute", true}, {"modelLoaded", true}})
                                 << analysis(0, QString(), true, 42) << "";
    QTest::newRow("no model") << question(QStringLiteral("hello"), {{"autoRoute", true}, {"modelLoaded", false}})
                              << analysis(1) << "";
}

void TestGenerateCommand::onlyABurstLeavesTextInTheSpool()
{
    QFETCH(QVariantMap, command);
    QFETCH(QJsonObject, analysed);
    QFETCH(QString, road);

    Harness h;
    QFile spool(h.dir.filePath(QStringLiteral("adb_bridge/spool.tmp")));
    // No burst has run in this harness, so the test has to create the folder itself.
    QVERIFY(QDir().mkpath(QFileInfo(spool).absolutePath()));
    QVERIFY(spool.open(QIODevice::WriteOnly) && (spool.write("the last burst's answer") > 0));
    // Closing writes the text to disk before the worker runs. Left in QFile's buffer, it could be
    // written after the worker had emptied the file.
    spool.close();
    h.fake.script({{"cv_g72_05", analysed}});
    h.run(command);
    QCOMPARE(h.types().last(), QStringLiteral("gen_done"));
    if (!road.isEmpty())
        QVERIFY(!h.fake.callsOf(road).isEmpty());
    QVERIFY(h.fake.callsOf(QStringLiteral("cv_g72_21_burst_spool_dlss")).isEmpty());
    // size() is 0 for a missing file too, so existence is checked first: the spool has to be
    // emptied, not deleted.
    QVERIFY(spool.exists());
    QCOMPARE(spool.size(), 0);
}

void TestGenerateCommand::multiChannelUnpacksTheCacheFigure_data()
{
    QTest::addColumn<double>("s9");
    QTest::addColumn<qint64>("channels");
    QTest::addColumn<double>("hotCache");
    // The slot packs two numbers as cache megabytes times 16 plus channels: 3283 = 205 * 16 + 3,
    // and 4808 in the last row = 300 * 16 + 8.
    QTest::newRow("packed 3 channels") << 3283.0 << qint64(3) << 205.0;
    // Below 16 there is no cache part. The value is then a bare channel count, and the cache
    // figure falls back to 204.
    QTest::newRow("small count") << 3.0 << qint64(3) << 204.0;
    // A count of zero is reported as one channel.
    QTest::newRow("zero") << 0.0 << qint64(1) << 204.0;
    // Just above the boundary: 17 = 1 * 16 + 1 is already read as packed, so the cache figure is 1
    // and not the default.
    QTest::newRow("17") << 17.0 << qint64(1) << 1.0;
    QTest::newRow("eight channels") << 4808.0 << qint64(8) << 300.0;
}

void TestGenerateCommand::multiChannelUnpacksTheCacheFigure()
{
    QFETCH(double, s9);
    QFETCH(qint64, channels);
    QFETCH(double, hotCache);

    Harness h;
    h.times = {0, 1500};
    // Mode 2 takes the multi-channel road just as mode 3 does, provided that the question does not
    // look like code.
    h.fake.script({{"cv_g72_05", analysis(2)},
                   {"cv_g72_11", QJsonObject {{"text", "merged"}, {"result", -4},
                                              {"stats", jsonNumbers({40, 8, 1, 2, 3, 4, 5, 6, 7, s9, 1, 12})}}}});
    h.run(question(QStringLiteral("tell me about rivers")));
    QCOMPARE(h.types(), (QStringList {"stage12_done", "token_update", "gen_done"}));
    const QVariantMap update = h.replies[1];
    QCOMPARE(update.value("activeChannels").toLongLong(), channels);
    QCOMPARE(update.value("hotCacheUsedMb").toDouble(), hotCache);
    QCOMPARE(update.value("genTokens").toLongLong(), 40);
    // Here the sweeps have a slot of their own, the twelfth, and differ from the 40 tokens. The
    // single burst reports its token count for both.
    QCOMPARE(update.value("totalSweeps").toLongLong(), 12);
    QCOMPARE(update.value("ch6Status").toLongLong(), 1);
    QCOMPARE(update.value("turnWallSec").toDouble(), 1.5);
    QCOMPARE(h.replies[2].value("error").toString(), QStringLiteral("Multi-channel burst halted (code -4)"));
    QCOMPARE(h.replies[2].value("fullText").toString(), QStringLiteral("merged"));
    QVERIFY(h.buffersClean());
}

void TestGenerateCommand::prefillResults_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QVariant>("error");
    QTest::addColumn<bool>("hasText");
    // Two negative results are not errors. -17 is answered with a fixed guard text, and -2 ends
    // the turn with a null error and no fullText key at all. Other codes, such as -3, are put into
    // the error text.
    QTest::newRow("guard") << -17 << QVariant() << true;
    QTest::newRow("stopped") << -2 << QVariant() << false;
    QTest::newRow("failed") << -3 << QVariant(QStringLiteral("Prefill failed (code -3)")) << false;
}

void TestGenerateCommand::prefillResults()
{
    QFETCH(int, result);
    QFETCH(QVariant, error);
    QFETCH(bool, hasText);

    Harness h;
    h.fake.script({{"cv_g72_06", QJsonObject {{"result", result}}}});
    h.run(question(QStringLiteral("hello"), {{"streamTokens", true}}));
    const QVariantMap done = h.replies.last();
    QCOMPARE(done.value("type").toString(), QStringLiteral("gen_done"));
    QCOMPARE(done.value("error"), error);
    QCOMPARE(done.contains("fullText"), hasText);
    if (result == -17)
    {
        QCOMPARE(h.types(), (QStringList {"stage12_done", "token_update", "gen_done"}));
        QVERIFY(done.value("fullText").toString().startsWith(QStringLiteral("\U0001F6E1\uFE0F **[CORVANE C++ OPTOGENETIC")));
        // The guard text is shown through a normal update, but nothing was decoded, so the token
        // count stays 0.
        QCOMPARE(h.replies[1].value("genTokens").toLongLong(), 0);
    }
    // After a prefill that did not succeed there is no state to decode from, so not even one step
    // may be asked for.
    QVERIFY(h.fake.callsOf(QStringLiteral("cv_g72_09")).isEmpty());
    QVERIFY(h.buffersClean());
}

void TestGenerateCommand::lengthBeyondTheBufferIsClamped()
{
    Harness h;
    // The export claims 900000 bytes although its buffer holds 196608. Using that length unchecked
    // would read past the end of the buffer.
    h.fake.script({{"cv_g72_21_burst_spool_dlss", QJsonObject {{"text", "ok"}, {"len", 900000}}}});
    h.run(question(QStringLiteral("hello")));
    QCOMPARE(h.replies.last().value("fullText").toString().size(), 196608);
    // The length also covers buffer content behind the two written bytes, so only the start of the
    // text can be checked.
    QVERIFY(h.replies.last().value("fullText").toString().startsWith(u"ok"));
}

void TestGenerateCommand::heapFailureEndsTheTurnWithAnError_data()
{
    QTest::addColumn<int>("failFrom");
    // A streamed turn takes 11 blocks: 4 for the analysis, 4 for the prefill,
    // then the step buffers.
    QTest::newRow("before the analysis") << 0;
    // failFrom is the number of blocks that still succeed: with 4 the analysis gets all of its
    // blocks and the first one of the prefill fails.
    QTest::newRow("before the prefill") << 4;
    // The first 8 blocks succeed, so the failure hits the remaining 3, the step buffers. A change
    // in how many blocks a stage allocates shifts these numbers.
    QTest::newRow("before the first step") << 8;
}

// An allocation failure anywhere in the command ends the turn with the
// exception's text in the final reply, frees what was allocated, and leaves
// the worker able to run the next command.
void TestGenerateCommand::heapFailureEndsTheTurnWithAnError()
{
    QFETCH(int, failFrom);

    Harness h;
    h.fake.script({{"malloc", QJsonObject {{"failFrom", failFrom}}}, {"cv_g72_09", QJsonObject {{"text", "hi"}, {"result", 0}}}});
    // The turn must be streamed, because the block counts in the table hold for that road.
    h.run(question(QStringLiteral("hello"), {{"streamTokens", true}}));
    const QVariantMap done = h.replies.last();
    QCOMPARE(done.value("type").toString(), QStringLiteral("gen_done"));
    QCOMPARE(done.value("error").toString(), QStringLiteral("Generation exception: std::bad_alloc"));
    // Each failure comes before the first step has delivered anything, so the text is empty even
    // though "hi" is scripted.
    QCOMPARE(done.value("fullText").toString(), QString());
    QVERIFY(h.buffersClean());

    // This script has no malloc entry, so allocation works again, and the same worker has to
    // finish a full turn.
    h.fake.script({{"cv_g72_09", QJsonObject {{"text", "hi"}, {"result", 0}}}});
    h.run(question(QStringLiteral("hello"), {{"streamTokens", true}}));
    QCOMPARE(h.replies.last().value("type").toString(), QStringLiteral("gen_done"));
    QVERIFY(h.replies.last().value("error").isNull());
    QCOMPARE(h.replies.last().value("fullText").toString(), QStringLiteral("hi"));
}

void TestGenerateCommand::nulInASystemTextKeepsTheTurns()
{
    Harness h;
    // Mode 0 without an exact value or a voice cue gives no direct answer, so the turn goes on to
    // the prefill whose arguments are checked.
    h.fake.script({{"cv_g72_05", analysis(0)}});
    // The literal is split after \x1f because the b of "brief" is a hex digit and would become
    // part of the escape. The text thus holds both a NUL, which would end a C string early, and
    // the separator used between items.
    const QString system = QStringLiteral("Be kind.") + QChar(0) + QStringLiteral("Be\x1f" "brief.");
    h.run({{"roles", QStringList {"system", "user"}}, {"contents", QStringList {system, "Tell a story."}},
           {"userQuery", "Tell a story."}, {"modelLoaded", true}});
    const QList<QJsonArray> prefills = h.fake.callsOf(QStringLiteral("cv_g72_06"));
    QCOMPARE(prefills.size(), 1);
    // Both items reach the engine whole: the user turn is not lost behind the NUL.
    QCOMPARE(prefills.first().at(1).toString(), QStringLiteral("Be kind. Be brief.\x1fTell a story."));
    // Both control characters became spaces, so splitting at 0x1F gives exactly the two items
    // counted here. A separator left in the system text would have made three.
    QCOMPARE(prefills.first().at(2).toInt(), 2);
}

QTEST_GUILESS_MAIN(TestGenerateCommand)
#include "testgeneratecommand.moc"
