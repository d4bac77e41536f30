// The `generate_vesko` command through the worker and the fake engine: the
// query's class, the base and target models over sparse files, the direct
// answers, the center-tap road with its trace lines and fallbacks, the
// two-turn road, and the failures that end a turn.
#include <chrono>
#include <thread>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>


#include "ggufheaderbytes.h"
#include "fakeengine.h"
#include "replytypes.h"
#include "worker/commands/decodingroads.h"
#include "worker/commands/fullvaluetext.h"
#include "worker/commands/multilegchoice.h"
#include "worker/engineworker.h"
#include "worker/turnstops.h"
#include "worker/workerprotocol.h"

using MultiLegChoice::QueryClass;

namespace
{
    // Typed as qint64 so that products such as 3 * GiB, which do not fit in 32 bits, are computed
    // in 64 bits.
    constexpr qint64 MiB = 1024 * 1024;
    constexpr qint64 GiB = 1024 * MiB;
    // The command carries this tag and runStoppedWhileBlocked() names its turn by it, so both have
    // to use the same value for a stop to find the running turn.
    constexpr qint64 Tag = 41;

    // A sparse file of the given length; the file system reports the size.
    QString sparseFile(const QString &folder, const QString &name, const qint64 size)
    {
        const QString path = folder + u'/' + name;
        QFile f(path);
        // The header is written first and resize() then stretches the file without filling it, so
        // sizes of several GiB cost almost no disk space. A size shorter than the header cuts the
        // header off, as with the one-byte files of automaticSecondaryModel(). A failure aborts
        // the test program, because the size rules could not be checked without the file.
        if (!f.open(QIODevice::WriteOnly) || f.write(ggufHeaderBytes()) < 0 || !f.resize(size))
            qFatal("cannot make %s", qPrintable(path));
        return path;
    }

    // One worker over one fake engine. A test scripts the engine's results, sends a command with
    // run() and then reads the replies and the engine's call log. The worker runs on the test's
    // own thread and its signal is connected directly, so the replies are complete when run()
    // returns.
    struct Harness
    {
        explicit Harness(const QString &variant = QStringLiteral("full"))
            : fake {variant, dir}
        {
            fake.open();
            models = dir.filePath(QStringLiteral("models"));
            phone = dir.filePath(QStringLiteral("phone"));
            QDir().mkpath(models);
            QDir().mkpath(phone);
            // The worker is built from this config, so the spool path, the stop registry and the
            // clock are filled in before it is made. The spool file's folder is only named here; a
            // test that needs the file makes the folder itself.
            config = fake.config(phone);
            config.spoolFile = dir.filePath(QStringLiteral("adb_bridge/spool.tmp"));
            config.turnStops = std::make_shared<TurnStops>();
            // Each reading first moves the clock and then returns it. With the default step of 0
            // time stands still, which makes elapsed times exact; a test may change the step
            // later, since the lambda reads the member at each call.
            config.clockMs = [this] { return clock += clockStep; };
            worker = std::make_unique<EngineWorker>(config, NativeHeap::bind(config.cRuntime, nullptr));
            QObject::connect(worker.get(), &EngineWorker::reply, [this](const QVariantMap &m) { replies.append(m); });
            // 60 MiB is above the 50 MiB limit that baseModel_data() pins down, so the leg
            // qualifies as a model. The reconciler named in command() has no file, which leaves
            // the leg as the base in tests that add no other model.
            leg = sparseFile(models, QStringLiteral("leg.gguf"), 60 * MiB);
        }

        QVariantMap command(const QString &query, QVariantMap more = {}) const
        {
            QVariantMap c {{"cmd", "generate_vesko"},        {"legPaths", QStringList {leg}},
                           {"legNames", QStringList {"L"}},  {"reconcilerPath", models + "/reconciler.gguf"},
                           {"reconcilerName", "Judge"},      {"userQuery", query},
                           {"turnTag", Tag}};
            // insert() replaces an existing key, so an entry in more overrides the default. It can
            // add or change keys but not remove one.
            for (auto it = more.cbegin(); it != more.cend(); ++it)
                c.insert(it.key(), it.value());
            return c;
        }

        QList<QVariantMap> run(const QString &query, const QVariantMap &more = {})
        {
            // Only the replies start afresh. The fake's call log keeps growing over runs and new
            // scripts, so a second run's call is found at index 1.
            replies.clear();
            worker->handleCommand(command(query, more));
            return replies;
        }

        // The center-tap runs, by either of the engine's two calls.
        QList<QJsonArray> centerTapCalls() const
        {
            // The two lists are joined by export and not by time. They serve for counting and for
            // the arguments of a lone call, not for the order between both exports.
            return fake.callsOf(QStringLiteral("cv_g72_23_centertap_phantom_burst"))
                + fake.callsOf(QStringLiteral("cv_g72_23_centertap_phantom_stream"));
        }

        // Runs the query and stops its turn once the engine waits inside a call.
        void runStoppedWhileBlocked(const QString &query)
        {
            // run() holds this thread until the engine call returns, so the stop has to come from
            // another one. It polls until the engine reports a blocked call and raises the
            // engine's flag only if the registry accepts the stop for this turn. The script
            // therefore needs a call that blocks, or the polling does not end and join() waits
            // with it.
            std::thread stopper([this] {
                while (fake.blocked() == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (config.turnStops->stop(TurnStops::chatTurn(Tag)))
                    fake.raiseStop();
            });
            run(query);
            stopper.join();
        }

        // value() gives an empty map for an index outside the list, so a run without replies fails
        // its comparison instead of crashing the test.
        QVariantMap last() const { return replies.value(replies.size() - 1); }
        QVariantMap beforeLast() const { return replies.value(replies.size() - 2); }
        bool buffersClean() const { return (fake.liveAllocations() == 0) && (fake.foreignPointers() == 0); }

        // dir comes before fake because the fake is built inside it. The worker is declared after
        // the config and the fake, so it is destroyed while both still exist.
        QTemporaryDir dir;
        FakeEngine fake;
        QString models;
        QString phone;
        QString leg;
        WorkerConfig config;
        qint64 clock = 0;
        qint64 clockStep = 0; // how far each reading of the clock moves it
        std::unique_ptr<EngineWorker> worker;
        QList<QVariantMap> replies;
    };

    QJsonObject analysis(int mode = 1, const QString &cue = QString(), bool exact = false, double value = 0.0,
                         bool negation = false)
    {
        // Cell 0 is the scan time in milliseconds, cell 1 the negation flag, cell 2 the flag for
        // an exact result and cell 3 its value. The 12 in cell 9 comes back as the resident size
        // in turns for which the engine has no record of its own.
        return {{"result", mode},
                {"text", cue},
                {"stats", jsonNumbers({2.5, negation ? 1.0 : 0.0, exact ? 1.0 : 0.0, value, 0, 0, 0, 0, 640, 12})}};
    }

    // Center-tap run figures: c0 tokens, c2 rate, c3 slot rate, c4 phase,
    // c5 cancel, c7 working set, c8 sweeps, c9 average.
    QJsonObject centerTap(const QString &text, double sweeps, int result = 0)
    {
        // The figures are chosen to be told apart in the replies: 40 tokens over 10 sweeps print
        // as 4.00x, 700 is the process size, and 33.5 is the average used when no turn record
        // exists.
        return {{"result", result}, {"text", text}, {"stats", jsonNumbers({40, 0, 12.5, 75.25, 87.5, 0.125, 0, 700, sweeps, 33.5})}};
    }

    QJsonArray vortexStats(double margin, double lock = 91.25, double flips = 3, double rejects = 2)
    {
        // The cells run through rescue percentage, rescue count, margin, lock, flips, rejects and
        // beats. Then come the kernel figures: major faults, swap, active cores, I/O seconds, MB
        // per token, plan seconds, and the two evicted counts. So 2.75 prints as 2.8 MB/tok, and 9
        // and 16 print as 9/16.
        return jsonNumbers({12.5, 5, margin, lock, flips, rejects, 7, 4, 1.5, 5.5, 0.25, 2.75, 0.5, 9, 16});
    }

    const QString FlightDeck = QStringLiteral("[\U0001F6EB CORVANE FLIGHT DECK \u2022 TIER 1 \u2022 REFLEX / QUICK -> leg.gguf]");
    const QString PhantomLine = QStringLiteral(
        "\u2022 [\u26A1 PHANTOM 6-CH RESONANCE VORTEX (LC0 \u21C4 LC+/LC\u2212 | leg.gguf)]: Dense->Push-Pull Speculative | "
        "Cold-MoE->Core-Lock + Triple-LC Vortex + i8mm 2\u00D76");
    // The lock figure is an exact tie on purpose: 91.25 must print as 91.3, so halves are rounded
    // up and not to the even digit.
    const QString Vortex = QStringLiteral(
        "LC0 RAM-Lock 91.3% \u2022 LC+ Push Flips 3 \u2022 LC\u2212 Upstream Rejects 2 \u2022 Anti-Stiction Beats 7");
    // The 8 after the active cores is fixed text and stays when there are no figures, while both
    // evicted counts come from the engine and then read 0/0.
    const QString Kernel = QStringLiteral(
        "Decode MajFlt 4 \u2022 VmSwap 1.5 MB \u2022 Active Cores 5.5/8 \u2022 UFS I/O 0.25s \u2022 Plan 0.50s \u2022 EvictedBB 9/16");
}

// Qt runs a test once for each row of the _data slot that bears its name. The choice and number
// formatting tests call their functions directly; the others send commands through a Harness of
// their own, so no engine script or loaded model leaks from one test or row into the next.
class TestMultiLegCommand final : public QObject
{
    Q_OBJECT

private slots:
    void classification_data();
    void classification();
    void baseModel_data();
    void baseModel();
    void targetFromPreferences();
    void fullValueTexts_data();
    void fullValueTexts();
    void analysisReportAndDirectAnswers();
    void centerTapTraceLines_data();
    void centerTapTraceLines();
    void centerTapFallbacksWithoutRecords();
    void emptyCenterTapFallsBackToTwoTurns_data();
    void emptyCenterTapFallsBackToTwoTurns();
    void codeQueryTakesTheTwoTurnRoad();
    void plainTwoTurnPromptCarriesTheSystemPrompt();
    void twoTurnEndings_data();
    void twoTurnEndings();
    void stopDuringCenterTapEndsTheTurn();
    void centerTapAnswerGrowsWhileItIsMade_data();
    void centerTapAnswerGrowsWhileItIsMade();
    void stopDuringCenterTapKeepsWhatWasShown();
    void centerTapWithoutTheStreamingTwinAnswersAtTheEnd();
    void mountFailure();
    void automaticSecondaryModel();
    void badInputKeepsTheWorkerAlive();
};

void TestMultiLegCommand::classification_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("queryClass");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("firstPreference");
    QTest::addColumn<int>("tier");
    QTest::addColumn<int>("width");
    // The classes are carried as plain integers, and classification() casts the route's class in
    // the same way before comparing.
    const int code = int(QueryClass::Code);
    const int deep = int(QueryClass::Deep);
    const int reflex = int(QueryClass::Reflex);
    const QString quick = QStringLiteral("TIER 1C \u2022 QUICK CODER (7B)");
    const QString simple = QStringLiteral("TIER 2C \u2022 SIMPLE CODER (14B)");
    const QString heavy = QStringLiteral("TIER 3C \u2022 HEAVY CODER (30B)");
    const QString deepLabel = QStringLiteral("TIER 3 \u2022 DEEP REASONING");
    const QString reflexLabel = QStringLiteral("TIER 1 \u2022 REFLEX / QUICK");
    // Four words with a code word get the small coder. The next row has twenty words and gets the
    // middle one, so the length of a code request takes part in the choice.
    QTest::newRow("python function") << "Write a Python function" << code << quick << "qwen2.5-coder-7b" << 3 << 64;
    QTest::newRow("long code request") << "please write a python function that reads every line of the given text and counts the words in it now"
                                       << code << simple << "qwen2.5-coder-14b" << 3 << 64;
    // Four words as well, yet the heavy coder: here the topic outweighs the length.
    QTest::newRow("webgl scene") << "make a webgl scene" << code << heavy << "qwen3-coder-next" << 3 << 64;
    QTest::newRow("code word beats deep word") << "explain this SQL" << code << quick << "qwen2.5-coder-7b" << 3 << 64;
    QTest::newRow("deep word") << "Why is the sky blue" << deep << deepLabel << "gpt-oss-120b" << 3 << 64;
    QTest::newRow("hyphenated deep word") << "max-q of a rocket" << deep << deepLabel << "gpt-oss-120b" << 3 << 64;
    // This row and the next fix the boundary: without a deciding word, eleven words count as deep
    // and ten still as reflex.
    QTest::newRow("eleven plain words") << "the quick brown fox jumps over the lazy dog every morning" << deep << deepLabel
                                        << "gpt-oss-120b" << 3 << 64;
    QTest::newRow("ten plain words") << "the quick brown fox jumps over the lazy dog today" << reflex << reflexLabel
                                     << "qwen3-8b" << 1 << 32;
    QTest::newRow("three words") << "hello there friend" << reflex << reflexLabel << "qwen3-8b" << 1 << 32;
    // Both "happy" and "apple" contain the letters "app", but the query stays reflex, so the parts
    // of a longer word must not count as a match.
    QTest::newRow("word inside a word") << "the happy apple" << reflex << reflexLabel << "qwen3-8b" << 1 << 32;
    QTest::newRow("empty") << "" << reflex << reflexLabel << "qwen3-8b" << 1 << 32;
    // A very long query has to be classified by the same rule as eleven words, without failing on
    // its size.
    QTest::newRow("ten thousand words") << QString(QStringLiteral("word ")).repeated(10000) << deep << deepLabel
                                        << "gpt-oss-120b" << 3 << 64;
}

void TestMultiLegCommand::classification()
{
    QFETCH(QString, query);
    QFETCH(int, queryClass);
    QFETCH(QString, label);
    QFETCH(QString, firstPreference);
    QFETCH(int, tier);
    QFETCH(int, width);
    const MultiLegChoice::Route route = MultiLegChoice::classify(query);
    QCOMPARE(int(route.queryClass), queryClass);
    QCOMPARE(route.label, label);
    // value(0) gives an empty string for an empty list, so a route without preferences fails the
    // comparison rather than the program.
    QCOMPARE(route.preferences.value(0), firstPreference);
    QCOMPARE(route.elasticTier, tier);
    QCOMPARE(route.elasticWidth, width);
}

void TestMultiLegCommand::baseModel_data()
{
    // Sizes of the legs and of the reconciler (the last item); -1: no file.
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<int>("expected"); // index; the reconciler is the last; -2: the loaded model
    // The 30,000,000 byte file is below the lower limit and the 2,000,000,000 byte file above 1
    // GiB. Of the two left, 600,000,000 is smaller than 900,000,000, so index 1 wins.
    QTest::newRow("smallest in range") << QList<qint64> {30'000'000, 600'000'000, 2'000'000'000, 900'000'000} << false << 1;
    // No file is in range, so the choice falls to the reconciler, the last item.
    QTest::newRow("all 1 GiB or more") << QList<qint64> {GiB, 2 * GiB, 3 * GiB} << false << 2;
    // The lower limit is exclusive: one byte more than 50 MiB is enough.
    QTest::newRow("exactly 50 MiB is too small") << QList<qint64> {50 * MiB, 50 * MiB + 1, GiB} << false << 1;
    // The upper limit is exclusive too: GiB - 1 is accepted, while the reconciler at exactly 1 GiB
    // is out of range.
    QTest::newRow("just below 1 GiB") << QList<qint64> {GiB - 1, GiB} << false << 0;
    QTest::newRow("equal sizes: the earlier") << QList<qint64> {70 * MiB, 70 * MiB, 70 * MiB} << false << 0;
    QTest::newRow("missing files skipped") << QList<qint64> {-1, 80 * MiB, -1} << false << 1;
    // The reconciler competes by size like a leg: its 60 MiB beat the leg's 900 MiB.
    QTest::newRow("reconciler smallest") << QList<qint64> {900 * MiB, 60 * MiB} << false << 1;
    // With nothing else to choose, the reconciler's path is returned even though it has no file.
    QTest::newRow("only a reconciler") << QList<qint64> {-1} << false << 0;
    // The loaded path wins without a look at sizes or at the disk: both candidates are in range,
    // and the loaded path names no file made here.
    QTest::newRow("loaded model wins") << QList<qint64> {60 * MiB, 70 * MiB} << true << -2;
}

void TestMultiLegCommand::baseModel()
{
    QFETCH(QList<qint64>, sizes);
    QFETCH(bool, loaded);
    QFETCH(int, expected);
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < sizes.size(); ++i)
    {
        const QString name = QStringLiteral("m%1.gguf").arg(i);
        // A size of -1 still yields a path but no file, so the function has to cope with names
        // that lead nowhere.
        paths.append((sizes[i] < 0) ? dir.filePath(name) : sparseFile(dir.path(), name, sizes[i]));
    }
    // The last path is taken out so that the legs and the reconciler are passed separately. The
    // comparison below appends it again, which keeps the expected index valid for the whole list.
    const QString reconciler = paths.takeLast();
    const std::optional<QString> loadedPath = loaded ? std::optional<QString>(QStringLiteral("/m/loaded.gguf")) : std::nullopt;
    const QString base = MultiLegChoice::baseModel(paths, reconciler, loadedPath);
    QCOMPARE(base, (expected == -2) ? *loadedPath : (paths + QStringList {reconciler})[expected]);
}

void TestMultiLegCommand::targetFromPreferences()
{
    QTemporaryDir dir;
    // The base lies in the searched folder and is large enough, but it matches no preference, so
    // it must not win merely by being there.
    const QString base = sparseFile(dir.path(), QStringLiteral("base.gguf"), 60 * MiB);
    const QString granite = sparseFile(dir.path(), QStringLiteral("granite-3.1-3b-q4.gguf"), 60 * MiB);
    const QString qwen = sparseFile(dir.path(), QStringLiteral("Qwen3-14B-Q4.gguf"), 60 * MiB);
    // This name matches qwen3-8b, the first preference of a reflex query. At 1 MiB it has to be
    // passed over, and the search goes on to the next preferred model.
    sparseFile(dir.path(), QStringLiteral("qwen3-8b-tiny.gguf"), 1 * MiB); // too small to run

    // The list's order decides, not the folder's.
    const MultiLegChoice::Target reflex = MultiLegChoice::target(MultiLegChoice::classify("hi"), base, base, "/phone");
    QCOMPARE(reflex.folder, dir.path());
    QCOMPARE(reflex.path, qwen);
    QCOMPARE(reflex.name, QStringLiteral("Qwen3-14B-Q4.gguf"));

    // No coder in the folder: the resolved base.
    const MultiLegChoice::Target code = MultiLegChoice::target(MultiLegChoice::classify("python code"), base, "/r/base.gguf", "/phone");
    QCOMPARE(code.path, QStringLiteral("/r/base.gguf"));
    QCOMPARE(code.name, QStringLiteral("base.gguf"));
    // A general model in the folder must not stand in for a missing coder.
    QVERIFY(granite != code.path);

    // A base without a folder looks in the companion app's folder, and a
    // backslash separates folders too.
    QCOMPARE(MultiLegChoice::target(MultiLegChoice::classify("hi"), "base.gguf", "base.gguf", dir.path()).path, qwen);
    QCOMPARE(MultiLegChoice::target(MultiLegChoice::classify("hi"), dir.path() + "\\x.gguf", "x", "/phone").path, qwen);
}

void TestMultiLegCommand::fullValueTexts_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    // A whole number keeps ".0", so the text still reads as a floating-point value.
    QTest::newRow("integral") << 12.0 << "12.0";
    QTest::newRow("tenth") << 0.1 << "0.1";
    // Exponents start below one millionth: 1e-7 uses one, while 1e-6 is written out as 0.000001.
    QTest::newRow("small") << 1e-7 << "1e-7";
    QTest::newRow("small with digits") << -1.5e-7 << "-1.5e-7";
    QTest::newRow("one millionth") << 1e-6 << "0.000001";
    // The upper change lies at 1e21, which takes a signed exponent and no ".0"; 1e20 is still
    // written out in full.
    QTest::newRow("large") << 1e21 << "1e+21";
    QTest::newRow("just below large") << 1e20 << "100000000000000000000.0";
    QTest::newRow("fraction") << 123456.789 << "123456.789";
    QTest::newRow("negative") << -0.5 << "-0.5";
    QTest::newRow("zero") << 0.0 << "0.0";
    // Sixteen digits are what it takes to read the same double back. By the same rule 0.1 stays
    // "0.1" and does not show its binary remainder.
    QTest::newRow("third") << 1.0 / 3.0 << "0.3333333333333333";
}

void TestMultiLegCommand::fullValueTexts()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(fullValueText(value), text);
}

void TestMultiLegCommand::analysisReportAndDirectAnswers()
{
    Harness h;
    h.fake.script({{"cv_g72_05", analysis(0, QStringLiteral("2+2*5"), true, 12.0)}});
    // The leg count in the brief comes from legPaths, so the same file given twice makes a 2-leg
    // council although only one leg name is sent.
    h.run(QStringLiteral("2+2*5"), {{"legPaths", QStringList {h.leg, h.leg}}});
    QCOMPARE(replyTypes(h.replies), (QStringList {"stage12_done", "token_update", "gen_done"}));
    const QVariantMap report = h.replies[0];
    QCOMPARE(report.value("routeGear").toLongLong(), 0);
    QCOMPARE(report.value("proxyRan").toBool(), true);
    QCOMPARE(report.value("proxyTokens").toLongLong(), 64);
    QCOMPARE(report.value("stenoBrief").toString(), QStringLiteral("VESKO 2-LEG SEQUENTIAL COUNCIL -> Judge"));
    QCOMPARE(report.value("turnTag").toLongLong(), Tag);
    const QJsonArray args = h.fake.callsOf("cv_g72_05").value(0);
    // An analysis here is asked for no cue text beforehand: both arguments must be 0 whatever the
    // query turns out to need.
    QCOMPARE(args[1].toInt(), 0); // no cue budget
    QCOMPARE(args[2].toInt(), 0);
    const QString exact = QStringLiteral(
        "<think>[VESKO 2-LEG RECONCILER -> CH1 IEEE-754 EXACT HARDWARE MATH LOCK \u2022 2.50 ms scan, 0 MB disk I/O]\n"
        "\u2022 Verified Formula Brief: 2+2*5\n\u2022 Full 64-Bit IEEE-754 Value: 12.0</think>\n\nExact result: **12**\n\n"
        "\u2022 **Full IEEE-754 Precision:** `12.0` *(verified in `2.50 ms` via CH1 Hardware Math Lock)*");
    QCOMPARE(h.last().value("fullText").toString(), exact);
    QCOMPARE(h.replies[1].value("fullText").toString(), exact);
    QCOMPARE(h.replies[1].value("totalSweeps").toLongLong(), 1);
    // One token over a scan of 2.5 ms gives 1000 / 2.5 = 400 tokens per second.
    QCOMPARE(h.replies[1].value("tokPerSec").toDouble(), 400.0);
    QVERIFY(h.fake.callsOf("cv_g72_02").isEmpty()); // nothing mounted

    // A voice cue, whatever the channel mode; no reconciler name.
    h.fake.script({{"cv_g72_05", analysis(2, QStringLiteral("L1_VOICE_DIRECT:  Hi there! "))}});
    // run() can override keys but not remove them, so the command is built and sent by hand.
    // Without a name the brief falls back to "Vesko Reconciler".
    QVariantMap unnamed = h.command(QStringLiteral("hi"));
    unnamed.remove("reconcilerName");
    h.replies.clear();
    h.worker->handleCommand(unnamed);
    QCOMPARE(h.replies[0].value("routeGear").toLongLong(), 0);
    QCOMPARE(h.replies[0].value("stenoBrief").toString(), QStringLiteral("VESKO 1-LEG SEQUENTIAL COUNCIL -> Vesko Reconciler"));
    // The marker before the cue is cut off and the rest trimmed: two leading spaces and one
    // trailing space disappear.
    QCOMPARE(h.last().value("fullText").toString(),
             QStringLiteral("<think>[VESKO COUNCIL -> Z1 UVUVA ZADORAROVO (<|VOICE_DIRECT|>) \u2022 2.50 ms scan, 0 MB disk I/O]</think>\n\nHi there!"));

    // A failed analysis sends no report and the turn goes on to a model.
    h.fake.script({{"cv_g72_05", QJsonObject {{"result", -1}}}});
    // With the analysis failed, the first reply is already the mount progress, so a caller cannot
    // count on stage12_done opening each turn.
    h.run(QStringLiteral("hello there friend"));
    QCOMPARE(replyTypes(h.replies).value(0), QStringLiteral("token_update"));
    QCOMPARE(replyTypes(h.replies).last(), QStringLiteral("gen_done"));
    QVERIFY(h.buffersClean());
}

void TestMultiLegCommand::centerTapTraceLines_data()
{
    QTest::addColumn<double>("sweeps");
    QTest::addColumn<QJsonArray>("vortex");
    QTest::addColumn<QString>("figuresLine");
    QTest::addColumn<bool>("vortexLine");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<qint64>("totalSweeps");
    // The coil evaluations are tokens times channels: 40 * 6 = 240. The rows differ in what stands
    // before and after this part.
    const QString trunkTail = QStringLiteral(" tap-toks (12.50 tok/s, 2.8 MB/tok | 240 coil-evals @ 75.25 ch-tok/s) \u2022 Tap Rescues 5 (12.5%)");
    // 40 tokens in 10 sweeps are 4.00 tokens a sweep, more than one, so the push-pull line is
    // used. The cancel figure 0.125 is another tie that rounds up, to 0.13.
    QTest::newRow("push-pull") << 10.0 << vortexStats(0.75)
                               << QStringLiteral("\u2022 [PUSH-PULL CONSENSUS LOCK]: 40 toks in 10 sweeps (4.00x tok/sweep) \u2022 12.50 tok/s (75.25 slot-tok/s) \u2022 Phase Agree 87.5% \u2022 Diff Cancel 0.13")
                               << true << QStringLiteral("Push-Pull 4.00x tok/sweep (12.50 tok/s)") << qint64(10);
    // No sweeps were reported, so the total falls back to the 40 tokens, and the trunk line takes
    // the place of the push-pull line.
    QTest::newRow("trunk, no sweeps") << 0.0 << vortexStats(0.75)
                                      << QStringLiteral("\u2022 [CENTER-TAP TRUNK]: 40") + trunkTail + QStringLiteral(" \u2022 Signed Margin +0.75 \u2022 Phase Agree 87.5%")
                                      << true << QStringLiteral("Rescues 5/40 (12.5%), Margin +0.75, 2.8 MB/tok | ") + Vortex << qint64(40);
    // 40 sweeps for 40 tokens gain nothing, so this is a trunk run as well. The margin is printed
    // with its sign in both directions.
    QTest::newRow("trunk, one sweep a token") << 40.0 << vortexStats(-0.75)
                                              << QStringLiteral("\u2022 [CENTER-TAP TRUNK]: 40") + trunkTail + QStringLiteral(" \u2022 Signed Margin -0.75 \u2022 Phase Agree 87.5%")
                                              << true << QStringLiteral("Rescues 5/40 (12.5%), Margin -0.75, 2.8 MB/tok | ") + Vortex << qint64(40);
    const QString quietVortex = QStringLiteral("LC0 RAM-Lock 0.0% \u2022 LC+ Push Flips 0 \u2022 LC\u2212 Upstream Rejects 0 \u2022 Anti-Stiction Beats 7");
    // With lock, flips and rejects all at 0 the vortex line leaves the trace, even though 7 beats
    // were counted. The summary still carries the same figures, and a zero margin is printed as
    // +0.00.
    QTest::newRow("zero margin, quiet vortex") << 0.0 << vortexStats(0.0, 0, 0, 0)
                                               << QStringLiteral("\u2022 [CENTER-TAP TRUNK]: 40") + trunkTail + QStringLiteral(" \u2022 Signed Margin +0.00 \u2022 Phase Agree 87.5%")
                                               << false << QStringLiteral("Rescues 5/40 (12.5%), Margin +0.00, 2.8 MB/tok | ") + quietVortex << qint64(40);
}

void TestMultiLegCommand::centerTapTraceLines()
{
    QFETCH(double, sweeps);
    QFETCH(QJsonArray, vortex);
    QFETCH(QString, figuresLine);
    QFETCH(bool, vortexLine);
    QFETCH(QString, summary);
    QFETCH(qint64, totalSweeps);

    Harness h;
    // Four sources feed the final update: the analysis, the run's own figures, the record of the
    // last turn and the vortex figures. The model's think block must be removed and the rest
    // trimmed, so that only "The answer." follows the trace.
    h.fake.script({{"cv_g72_05", analysis()},
                   {"cv_g72_23_centertap_phantom_burst", centerTap(QStringLiteral("<think>inner</think> The answer. "), sweeps)},
                   {"cv_g72_24_last_moe_turn_stats", QJsonObject {{"stats", jsonNumbers({150, 44, 197.5, 300, 512, 8})}}},
                   {"cv_g72_25_centertap_vortex_stats", QJsonObject {{"stats", vortex}}}});
    // An old burst is left in the spool file so that the turn has something to clear. The folder
    // has to be made first, because the harness only names the path.
    QFile spool(h.config.spoolFile);
    QVERIFY(QDir().mkpath(QFileInfo(spool).absolutePath()));
    QVERIFY(spool.open(QIODevice::WriteOnly) && (spool.write("stale burst text") > 0));
    spool.close();

    h.run(QStringLiteral("hello there friend"));
    // The replies below are read by index, so this check of their kinds and order comes first; a
    // missing or extra reply would shift what every later line looks at.
    QCOMPARE(replyTypes(h.replies),
             (QStringList {"stage12_done", "token_update", "loaded", "token_update", "token_update", "token_update", "gen_done"}));
    // The analysis returned mode 1, and a turn that goes on to a model reports gear 3. The
    // directly answered turns report 0.
    QCOMPARE(h.replies[0].value("routeGear").toLongLong(), 3);
    QCOMPARE(h.replies[1].value("fullText").toString(),
             "<think>" + FlightDeck + "\n\u2022 [FLIGHT DECK MOUNTING \u2022 leg.gguf]...</think>\n\n");
    QCOMPARE(h.replies[1].value("wasBurstMode").toBool(), false);
    QCOMPARE(h.replies[2].value("silentApiSwap").toBool(), false);
    QCOMPARE(h.replies[3].value("fullText").toString(), "<think>" + FlightDeck + "\n" + PhantomLine + "</think>\n\n");
    QCOMPARE(h.replies[3].value("activeChannels").toLongLong(), 6);
    QCOMPARE(QFileInfo(h.config.spoolFile).size(), 0); // truncated, not removed
    // The answer as the engine handed it over, before the run's figures.
    QCOMPARE(h.replies[4].value("fullText").toString(), "<think>" + FlightDeck + "\n" + PhantomLine + "</think>\n\nThe answer.");

    // The trace is rebuilt line by line because the two leading lines are shown during the turn,
    // while the figures can be added only after the run has ended.
    QString trace = FlightDeck + "\n" + PhantomLine + "\n" + figuresLine;
    if (vortexLine)
        trace += "\n\u2022 [TRIPLE-LC VORTEX]: " + Vortex;
    trace += "\n\u2022 [KERNEL HEALTH]: " + Kernel;
    const QString text = "<think>" + trace + "</think>\n\nThe answer.";
    QCOMPARE(h.last().value("fullText").toString(), text);
    QVERIFY(h.last().value("error").isNull());

    const QVariantMap update = h.beforeLast();
    // The last update and gen_done carry the same text, so a listener that follows either of them
    // ends up with the same bubble.
    QCOMPARE(update.value("fullText").toString(), text);
    QCOMPARE(update.value("genTokens").toLongLong(), 40);
    QCOMPARE(update.value("tokPerSec").toDouble(), 12.5);
    QCOMPARE(update.value("totalSweeps").toLongLong(), totalSweeps);
    QCOMPARE(update.value("vortexSummary").toString(), summary);
    QCOMPARE(update.value("kernelHealthSummary").toString(), Kernel);
    // The values down to expertsStreamed come from the turn's record. Its 44 fills both speed
    // fields, and its 197.5 for the stall percentage is cut to 100.
    QCOMPARE(update.value(WorkerKey::streamedMb()).toDouble(), 150.0);
    QCOMPARE(update.value("avgOdirectMbS").toDouble(), 44.0);
    QCOMPARE(update.value("lastBurstMbS").toDouble(), 44.0);
    QCOMPARE(update.value(WorkerKey::zeroStallPct()).toDouble(), 100.0); // clamped
    QCOMPARE(update.value("hotCacheUsedMb").toDouble(), 300.0);
    QCOMPARE(update.value(WorkerKey::residentMb()).toDouble(), 512.0);
    QCOMPARE(update.value("expertsStreamed").toLongLong(), 8);
    QCOMPARE(update.value("processRssMb").toDouble(), 700.0);
    // The clock stands still in this test, so the elapsed time is 0 and the lower bound is shown.
    QCOMPARE(update.value("turnWallSec").toDouble(), 0.01); // the floor
    QCOMPARE(update.value("wasBurstMode").toBool(), true);

    const QJsonArray args = h.centerTapCalls().value(0);
    // The engine takes the temperature as a float. Widened again, 0.2f is not the double 0.2, so
    // the expected value has to go through float too. 65536 is the size of the answer buffer.
    QCOMPARE(args, (QJsonArray {"hello there friend", 6, 384, double(0.2f), 65536}));
    // Tier and width are those classification() expects for a reflex query.
    QCOMPARE(h.fake.callsOf("cv_g72_19_set_elastic_tier").value(0), (QJsonArray {1, 32}));
    QVERIFY(h.fake.callsOf("cv_g72_06").isEmpty());
    QVERIFY(h.buffersClean());
}

void TestMultiLegCommand::centerTapFallbacksWithoutRecords()
{
    // This engine has neither the turn record nor the vortex figures. The fields they would fill
    // must get stated defaults, and the turn must still end without an error.
    Harness h(QStringLiteral("no_24_25"));
    h.fake.script({{"cv_g72_05", analysis()}, {"cv_g72_23_centertap_phantom_burst", centerTap(QStringLiteral("Fine."), 0)}});
    h.run(QStringLiteral("hello there friend"));
    const QString kernel = QStringLiteral(
        "Decode MajFlt 0 \u2022 VmSwap 0.0 MB \u2022 Active Cores 0.0/8 \u2022 UFS I/O 0.00s \u2022 Plan 0.00s \u2022 EvictedBB 0/0");
    // The parts that come from the run itself stay, such as 40 tokens and 87.5%. The vortex parts
    // read 0, and with all of them at 0 there is no vortex line.
    const QString text = "<think>" + FlightDeck + "\n" + PhantomLine
        + "\n\u2022 [CENTER-TAP TRUNK]: 40 tap-toks (12.50 tok/s, 0.0 MB/tok | 240 coil-evals @ 75.25 ch-tok/s) \u2022 Tap Rescues 0 (0.0%) \u2022 Signed Margin +0.00 \u2022 Phase Agree 87.5%"
        + "\n\u2022 [KERNEL HEALTH]: " + kernel + "</think>\n\nFine.";
    QCOMPARE(h.last().value("fullText").toString(), text);
    const QVariantMap update = h.beforeLast();
    QCOMPARE(update.value(WorkerKey::streamedMb()).toDouble(), 0.0);
    QCOMPARE(update.value("avgOdirectMbS").toDouble(), 33.5); // the run's own figure
    QCOMPARE(update.value(WorkerKey::zeroStallPct()).toDouble(), 100.0);
    QCOMPARE(update.value("hotCacheUsedMb").toDouble(), 204.0);
    QCOMPARE(update.value(WorkerKey::residentMb()).toDouble(), 12.0); // the analysis slot 9
    QCOMPARE(update.value("expertsStreamed").toLongLong(), 6);
    QCOMPARE(update.value("kernelHealthSummary").toString(), kernel);
    QVERIFY(h.buffersClean());
}

void TestMultiLegCommand::emptyCenterTapFallsBackToTwoTurns_data()
{
    QTest::addColumn<QJsonObject>("run");
    QTest::newRow("no text") << centerTap(QString(), 10);
    QTest::newRow("only a think block") << centerTap(QStringLiteral("<think>draft</think>  "), 10);
    // The run did return text, but its negative result makes that text void, so it must not reach
    // the bubble.
    QTest::newRow("failed") << centerTap(QStringLiteral("text"), 10, -3);
    // What an engine without branch decoding answers.
    QTest::newRow("not built") << centerTap(QString(), 0, -2);
}

void TestMultiLegCommand::emptyCenterTapFallsBackToTwoTurns()
{
    QFETCH(QJsonObject, run);
    Harness h;
    // The cue is scripted because a query outside the code class hands it on to the prompt.
    // codeQueryTakesTheTwoTurnRoad() covers the opposite case.
    h.fake.script({{"cv_g72_05", analysis(1, QStringLiteral("cue text"))},
                   {"cv_g72_23_centertap_phantom_burst", run},
                   {"cv_g72_21_burst_spool_dlss", QJsonObject {{"text", "Two-turn answer."}, {"stats", jsonNumbers({5})}}}});
    h.run(QStringLiteral("hello there friend"), {{"temperature", 0.5}});
    // The history is cleared once before the fallback prompt, so the two-turn run does not
    // continue from what the center-tap run left behind.
    QCOMPARE(h.fake.callsOf("cv_g72_20_reset_kv").size(), 1);
    const QJsonArray prefill = h.fake.callsOf("cv_g72_06").value(0);
    QCOMPARE(prefill[3].toString(), QStringLiteral("cue text"));
    // The command's own temperature replaces the default of 0.35. 0.5 is exact as a float, so it
    // can be compared without a detour.
    QCOMPARE(prefill[5].toDouble(), 0.5);
    QCOMPARE(prefill[6].toInt(), 1536);
    QCOMPARE(h.fake.callsOf("cv_g72_21_burst_spool_dlss").value(0)[0].toString(), h.config.spoolFile);
    // The trace keeps the center-tap line.
    QCOMPARE(h.last().value("fullText").toString(), "<think>" + FlightDeck + "\n" + PhantomLine + "</think>\n\nTwo-turn answer.");
    QVERIFY(h.last().value("error").isNull());
    // The burst reports a single cell, 5 tokens and no sweep count, so the token count stands in
    // for the sweeps.
    QCOMPARE(h.beforeLast().value("totalSweeps").toLongLong(), 5);
    QVERIFY(h.buffersClean());
}

void TestMultiLegCommand::codeQueryTakesTheTwoTurnRoad()
{
    Harness h;
    // The negation flag and a cue are set although a code turn must use neither; the checks below
    // would find them in the prompt or in the trace. In the burst figures cell 0 holds the 12
    // tokens and cell 11 the 4 sweeps.
    h.fake.script({{"cv_g72_05", analysis(1, QStringLiteral("a cue"), false, 0.0, true)},
                   {"cv_g72_21_burst_spool_dlss",
                    QJsonObject {{"text", "<think>plan</think>def f(): pass"}, {"stats", jsonNumbers({12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4})}}}});
    h.run(QStringLiteral("write a python function"), {{"systemPrompt", "ignored for code"}});
    QVERIFY(h.centerTapCalls().isEmpty());

    // The key-value history is cleared before the prompt.
    QStringList order;
    // callsOf() sees one export at a time, so the order between two exports has to be taken from
    // the full log.
    for (const QJsonValue &c : h.fake.calls())
        order.append(c.toObject().value("fn").toString());
    // indexOf() returns -1 for a missing call, which would pass the comparison below, so its
    // presence is checked first.
    QVERIFY(order.indexOf("cv_g72_20_reset_kv") >= 0);
    QVERIFY(order.indexOf("cv_g72_20_reset_kv") < order.indexOf("cv_g72_06"));

    const QJsonArray prefill = h.fake.callsOf("cv_g72_06").value(0);
    // Roles and contents travel as two strings joined by the unit separator, with the number of
    // messages beside them. The entries match by position: the first content belongs to "system".
    QCOMPARE(prefill[0].toString(), QStringLiteral("system\x1Fuser"));
    const QStringList contents = prefill[1].toString().split(u'\x1F');
    QCOMPARE(contents.size(), 2);
    // The exact length guards the whole fixed prompt against an accidental edit, which the check
    // of its first sentence alone would miss. It also shows that the caller's system prompt was
    // not added.
    QCOMPARE(contents[0].size(), 539);
    QVERIFY(contents[0].startsWith(QStringLiteral("You are an expert standalone Coding Agent.")));
    QCOMPARE(contents[1], QStringLiteral("write a python function"));
    QCOMPARE(prefill[2].toInt(), 2);
    QCOMPARE(prefill[3].toString(), QString()); // no cue
    QCOMPARE(prefill[4].toInt(), 2);
    // A code turn uses its own low temperature and a budget of 4096 tokens, against 0.35 and 1536
    // for other two-turn queries.
    QCOMPARE(prefill[5].toDouble(), double(0.12f));
    QCOMPARE(prefill[6].toInt(), 4096);
    QCOMPARE(h.fake.callsOf("cv_g72_19_set_elastic_tier").value(0), (QJsonArray {3, 64}));

    const QString label = QStringLiteral("[\U0001F6EB CORVANE FLIGHT DECK \u2022 TIER 1C \u2022 QUICK CODER (7B) -> leg.gguf]");
    // The spool line shows in its own update only; no negation line for code.
    QCOMPARE(h.replies[h.replies.size() - 3].value("fullText").toString(),
             "<think>" + label + "\n\u2022 [TURBO SPOOL ARMED \u2022 leg.gguf]: UI feed graphics paused -> Spooling direct in C++ with i8mm + DLSS Multi-Token Sweeps</think>\n\n");
    QCOMPARE(h.last().value("fullText").toString(), "<think>" + label + "</think>\n\ndef f(): pass");
    const QVariantMap update = h.beforeLast();
    QCOMPARE(update.value("genTokens").toLongLong(), 12);
    QCOMPARE(update.value("totalSweeps").toLongLong(), 4);
    // The two-turn road runs on one channel, against six for the center-tap road.
    QCOMPARE(update.value("activeChannels").toLongLong(), 1);
    QCOMPARE(update.value("hotCacheUsedMb").toDouble(), 204.0);
    QCOMPARE(update.value(WorkerKey::residentMb()).toDouble(), 12.0);
    QVERIFY(h.buffersClean());
}

void TestMultiLegCommand::plainTwoTurnPromptCarriesTheSystemPrompt()
{
    // Without the center-tap export every query takes the two-turn road.
    Harness h(QStringLiteral("no_23"));
    // No burst is scripted, so the engine returns no text and the answer below is the fixed
    // closing sentence.
    h.fake.script({{"cv_g72_05", analysis(1, QString(), false, 0.0, true)}});
    h.run(QStringLiteral("why not"), {{"systemPrompt", "Be terse."}});
    const QStringList contents = h.fake.callsOf("cv_g72_06").value(0)[1].toString().split(u'\x1F');
    // The caller's system prompt comes first and the fixed instruction follows on a new line.
    QCOMPARE(contents[0], QStringLiteral("Be terse.\nProvide a clear, thorough, direct, factually grounded answer matching every constraint in the prompt."));
    QCOMPARE(h.fake.callsOf("cv_g72_06").value(0)[5].toDouble(), double(0.35f));
    const QString deck = QStringLiteral("[\U0001F6EB CORVANE FLIGHT DECK \u2022 TIER 3 \u2022 DEEP REASONING -> leg.gguf]");
    QCOMPARE(h.last().value("fullText").toString(),
             "<think>" + deck + "\n\u2022 CH1 Polarity/Negation Guard: NOT-LOCK ENGAGED</think>\n\nFlight Deck cartridge run complete.");

    // A prompt of white space alone counts as missing: no blank lines may remain in front of the
    // fixed instruction.
    h.run(QStringLiteral("why not"), {{"systemPrompt", "  \n "}});
    QCOMPARE(h.fake.callsOf("cv_g72_06").value(1)[1].toString().split(u'\x1F')[0],
             QStringLiteral("Provide a clear, thorough, direct, factually grounded answer matching every constraint in the prompt."));
    QVERIFY(h.buffersClean());
}

void TestMultiLegCommand::twoTurnEndings_data()
{
    QTest::addColumn<int>("prefill");
    QTest::addColumn<QJsonObject>("burst");
    QTest::addColumn<QVariant>("error");  // null: none
    QTest::addColumn<QString>("answer"); // after the think block; "-": no text key
    const QString refusal = QStringLiteral("\U0001F6E1\uFE0F **[CORVANE C++ OPTOGENETIC SAFETY SHEAR");
    QTest::newRow("answer") << 0 << QJsonObject {{"text", "Done."}} << QVariant() << "Done.";
    QTest::newRow("empty answer") << 0 << QJsonObject {} << QVariant() << "Flight Deck cartridge run complete.";
    // A start that fails ends with an error and no text. In the next row -2 from the same step
    // means a stop, which ends the turn just as early but without an error.
    QTest::newRow("failed start") << -3 << QJsonObject {} << QVariant("Prefill failed (code -3)") << "-";
    QTest::newRow("stopped start") << -2 << QJsonObject {} << QVariant() << "-";
    // This code is neither a failure nor a stop: the turn ends with a refusal as its answer and
    // leaves the error empty.
    QTest::newRow("guard") << -17 << QJsonObject {} << QVariant() << refusal;
    // A failed burst is an error only when it leaves nothing to show. In the next row the same
    // code comes with text, and that text is kept as the answer.
    QTest::newRow("failed burst") << 0 << QJsonObject {{"result", -12}} << QVariant("Burst halted (code -12)") << "-";
    QTest::newRow("failed burst with text") << 0 << QJsonObject {{"result", -12}, {"text", "Partial."}} << QVariant() << "Partial.";
    // The byte ff cannot occur in UTF-8 and must turn into one replacement character without
    // harming the text around it. The last two bytes start a character that never finishes.
    QTest::newRow("broken bytes") << 0 << QJsonObject {{"hex", "4f6bff21e282"}} << QVariant() << QStringLiteral("Ok\uFFFD!");
}

void TestMultiLegCommand::twoTurnEndings()
{
    QFETCH(int, prefill);
    QFETCH(QJsonObject, burst);
    QFETCH(QVariant, error);
    QFETCH(QString, answer);
    Harness h;
    h.fake.script({{"cv_g72_05", analysis()},
                   {"cv_g72_06", QJsonObject {{"result", prefill}}},
                   {"cv_g72_21_burst_spool_dlss", burst}});
    // A code query goes straight to the two-turn road, so the scripted start and burst decide the
    // ending and no center-tap run comes before them.
    h.run(QStringLiteral("write a python function"));
    const QVariantMap done = h.last();
    QCOMPARE(done.value("type").toString(), QStringLiteral("gen_done"));
    // Both sides are tested for null, so an unexpected error fails the row as surely as a missing
    // one.
    QCOMPARE(done.value("error").isNull(), error.isNull());
    if (!error.isNull())
        QCOMPARE(done.value("error").toString(), error.toString());
    // The key itself has to be absent. An empty string would be a different reply, one that tells
    // the listener to show an empty text.
    if (answer == u"-")
        QVERIFY(!done.contains("fullText"));
    else
        QVERIFY2(done.value("fullText").toString().contains(answer), qPrintable(done.value("fullText").toString()));
    QVERIFY(h.buffersClean());
}

void TestMultiLegCommand::stopDuringCenterTapEndsTheTurn()
{
    Harness h;
    // -2 is also what an engine that cannot do this run answers, and then the turn falls back to
    // two turns. Here a stop was accepted for the turn, so the same code must end it, without a
    // second road and without an error.
    h.fake.script({{"cv_g72_05", analysis()},
                   {"cv_g72_23_centertap_phantom_burst", QJsonObject {{"block", "stop"}, {"result", -2}}}});
    h.runStoppedWhileBlocked(QStringLiteral("hello there friend"));
    QVERIFY(h.fake.callsOf("cv_g72_06").isEmpty());
    const QVariantMap done = h.last();
    QCOMPARE(done.value("type").toString(), QStringLiteral("gen_done"));
    QVERIFY(done.value("error").isNull());
    QVERIFY(!done.contains("fullText"));
    QVERIFY(h.buffersClean());
}

namespace
{
    const QString AnswerHead = QStringLiteral("</think>\n\n");

    // The answer part of a reply's text: what the bubble shows below the trace.
    QString answerOf(const QVariantMap &reply)
    {
        const QString text = reply.value("fullText").toString();
        // The first marker ends the trace that the worker wrote. A reply without one has no answer
        // part and gives an empty string.
        const qsizetype head = text.indexOf(AnswerHead);
        return (head < 0) ? QString() : text.mid(head + AnswerHead.size());
    }
}

void TestMultiLegCommand::centerTapAnswerGrowsWhileItIsMade_data()
{
    QTest::addColumn<QJsonArray>("pieces");
    QTest::addColumn<qint64>("clockStep");
    // A piece that leaves the visible text unchanged adds no entry. The half character after "Caf"
    // is such a piece, so four pieces give three updates in that row.
    QTest::addColumn<QStringList>("shown"); // the answers of the progress updates, in order
    QTest::addColumn<QString>("answer");

    const QJsonArray words {"Rivers ", "carry ", "silt ", "to the sea."};
    QTest::newRow("a piece per update interval")
        << words << qint64(DecodingRoads::UpdateIntervalMs)
        << QStringList {"Rivers", "Rivers carry", "Rivers carry silt", "Rivers carry silt to the sea."}
        << QStringLiteral("Rivers carry silt to the sea.");
    QTest::newRow("pieces faster than the interval: the first, then the final")
        << words << qint64(0) << QStringList {"Rivers"} << QStringLiteral("Rivers carry silt to the sea.");
    // "é" is c3 a9: a piece that ends inside it shows the character once whole.
    QTest::newRow("a character split across pieces")
        << QJsonArray {"Caf", QJsonObject {{"hex", "c3"}}, QJsonObject {{"hex", "a920"}}, "noir"}
        << qint64(DecodingRoads::UpdateIntervalMs) << QStringList {"Caf", "Caf\u00e9", "Caf\u00e9 noir"}
        << QStringLiteral("Caf\u00e9 noir");
    QTest::newRow("a think block the model writes stays hidden")
        << QJsonArray {"<think>", "draft", "</think>", " Done", "."} << qint64(DecodingRoads::UpdateIntervalMs)
        << QStringList {"Done", "Done."} << QStringLiteral("Done.");
}

void TestMultiLegCommand::centerTapAnswerGrowsWhileItIsMade()
{
    QFETCH(QJsonArray, pieces);
    QFETCH(qint64, clockStep);
    QFETCH(QStringList, shown);
    QFETCH(QString, answer);

    Harness h;
    h.clockStep = clockStep;
    QJsonObject run = centerTap(QString(), 10);
    run.insert("pieces", pieces);
    // The script is filed under the burst export, yet the call turns up under the stream export:
    // the fake answers both from the same entry.
    h.fake.script({{"cv_g72_05", analysis()}, {"cv_g72_23_centertap_phantom_burst", run}});
    h.run(QStringLiteral("hello there friend"));

    QCOMPARE(h.centerTapCalls().size(), 1);
    QCOMPARE(h.fake.callsOf("cv_g72_23_centertap_phantom_stream").value(0),
             (QJsonArray {"hello there friend", 6, 384, double(0.2f), 65536}));
    const QString traceHead = "<think>" + FlightDeck + "\n" + PhantomLine + AnswerHead;
    // The progress updates after the road's own announcement, before the final two replies.
    QStringList progress;
    // The first four replies are the report, the mount progress, the loaded model and the road's
    // announcement. The last two are the final update and gen_done, so what lies between is the
    // growing answer.
    for (qsizetype i = 4; i < h.replies.size() - 2; ++i)
    {
        QCOMPARE(h.replies[i].value("type").toString(), QStringLiteral("token_update"));
        QVERIFY(h.replies[i].value("fullText").toString().startsWith(traceHead));
        QCOMPARE(h.replies[i].value("activeChannels").toLongLong(), 6);
        progress.append(answerOf(h.replies[i]));
    }
    QCOMPARE(progress, shown);
    QCOMPARE(answerOf(h.beforeLast()), answer);
    QCOMPARE(answerOf(h.last()), answer);
    QCOMPARE(h.last().value("type").toString(), QStringLiteral("gen_done"));
    QVERIFY(h.fake.callsOf("cv_g72_06").isEmpty());
    QVERIFY(h.buffersClean());
}

void TestMultiLegCommand::stopDuringCenterTapKeepsWhatWasShown()
{
    Harness h;
    h.clockStep = DecodingRoads::UpdateIntervalMs;
    QJsonObject run = centerTap(QString(), 10);
    run.insert("pieces", QJsonArray {"One ", "two ", "three ", "four."});
    // The engine blocks after two of the four pieces, which gives the stopping thread a fixed
    // point to act at: "One two" has been handed over and "three" has not.
    run.insert("stopAfter", 2);
    h.fake.script({{"cv_g72_05", analysis()}, {"cv_g72_23_centertap_phantom_burst", run}});
    h.runStoppedWhileBlocked(QStringLiteral("hello there friend"));

    QCOMPARE(answerOf(h.replies[h.replies.size() - 3]), QStringLiteral("One two"));
    // The turn ends with what the bubble showed, not with another road's answer.
    QCOMPARE(answerOf(h.beforeLast()), QStringLiteral("One two"));
    QCOMPARE(answerOf(h.last()), QStringLiteral("One two"));
    QVERIFY(h.last().value("error").isNull());
    QVERIFY(h.fake.callsOf("cv_g72_06").isEmpty());
    QVERIFY(h.buffersClean());
}

void TestMultiLegCommand::centerTapWithoutTheStreamingTwinAnswersAtTheEnd()
{
    Harness h(QStringLiteral("no_23_stream"));
    h.clockStep = DecodingRoads::UpdateIntervalMs;
    h.fake.script({{"cv_g72_05", analysis()}, {"cv_g72_23_centertap_phantom_burst", centerTap(QStringLiteral("Fine."), 0)}});
    h.run(QStringLiteral("hello there friend"));
    QCOMPARE(h.fake.callsOf("cv_g72_23_centertap_phantom_burst").size(), 1);
    // One reply fewer than with the streaming export: the update that shows the answer before the
    // run's figures is missing, since no piece arrives during the run.
    QCOMPARE(replyTypes(h.replies), (QStringList {"stage12_done", "token_update", "loaded", "token_update", "token_update", "gen_done"}));
    QCOMPARE(answerOf(h.replies[3]), QString());
    QCOMPARE(answerOf(h.last()), QStringLiteral("Fine."));
    QVERIFY(h.buffersClean());
}

void TestMultiLegCommand::mountFailure()
{
    Harness h;
    // The fake accepts a path without a file. The load serves to give the worker a model, so that
    // the failure below has something to lose.
    h.worker->handleCommand({{"cmd", "load"}, {"path", h.dir.filePath("first.gguf")}});
    QVERIFY(h.worker->state().loadedModelPath);
    // The loaded model is the base; a reflex model beside it is the target.
    const QString target = sparseFile(h.dir.path(), QStringLiteral("qwen3-8b.gguf"), 60 * MiB);
    h.fake.script({{"cv_g72_05", analysis()}, {"cv_g72_02", QJsonObject {{"result", -2}}}});
    h.run(QStringLiteral("hello there friend"));
    // A loaded model comes first as base and its folder is the one searched, so the reflex model
    // beside it is mounted and not the leg from the models folder.
    QCOMPARE(h.fake.callsOf("cv_g72_02").last()[0].toString(), target);
    QCOMPARE(h.last().value("error").toString(), "Failed to mount " + target);
    QCOMPARE(h.last().value("fullText").toString(), QString());
    QVERIFY(!h.worker->state().loadedModelPath); // the engine let the old model go
    QVERIFY(h.centerTapCalls().isEmpty());
    QVERIFY(h.buffersClean());
}

void TestMultiLegCommand::automaticSecondaryModel()
{
    Harness h;
    const QString coder = QStringLiteral("qwen2.5-coder-0.5b-instruct-q4_k_m.gguf");
    const QString plain = QStringLiteral("qwen2.5-0.5b-instruct-q4_k_m.gguf");
    // One byte is enough here: the 50 MiB limit for main models does not hold for the secondary
    // one.
    sparseFile(h.models, plain, 1);
    sparseFile(h.phone, coder, 1);
    // The model folder and the companion folder take turns: the companion
    // coder comes before the folder's plain model.
    h.fake.script({{"cv_g72_05", analysis()}, {"cv_g72_03", QJsonObject {{"result", -1}}}});
    h.run(QStringLiteral("hello there friend"));
    QCOMPARE(h.fake.callsOf("cv_g72_03").size(), 1);
    QCOMPARE(h.fake.callsOf("cv_g72_03").value(0), (QJsonArray {h.phone + "/" + coder, 6144, 8, 256}));
    QVERIFY(!replyTypes(h.replies).contains("load_error")); // silent

    // A file that failed is not tried again until it changes.
    h.run(QStringLiteral("hello there friend"));
    // The count is unchanged, so the second turn remembered the failure and did not ask the engine
    // again.
    QCOMPARE(h.fake.callsOf("cv_g72_03").size(), 1);

    // Loaded once, never again, even after the secondary model is unloaded.
    sparseFile(h.phone, coder, 2);
    h.fake.script({{"cv_g72_05", analysis()}});
    h.run(QStringLiteral("hello there friend"));
    QCOMPARE(replyTypes(h.replies).count("proxy_loaded"), 1);
    // Two calls over the whole test so far: the failed one and this successful one.
    QCOMPARE(h.fake.callsOf("cv_g72_03").size(), 2);
    h.worker->handleCommand({{"cmd", "unload_proxy"}});
    h.run(QStringLiteral("hello there friend"));
    // An explicit unload is respected: a later turn does not bring the secondary model back by
    // itself.
    QCOMPARE(h.fake.callsOf("cv_g72_03").size(), 2);
    QVERIFY(h.buffersClean());
}

void TestMultiLegCommand::badInputKeepsTheWorkerAlive()
{
    Harness h;
    // No legs, no reconciler, no query: nothing is analysed and the turn
    // still ends with its final reply.
    h.run(QString(), {{"legPaths", QStringList {}}, {"reconcilerPath", QString()}});
    QVERIFY(h.fake.callsOf("cv_g72_05").isEmpty());
    QCOMPARE(replyTypes(h.replies).last(), QStringLiteral("gen_done"));

    // Malformed bytes from the center-tap run, one ending inside a character.
    h.fake.script({{"cv_g72_05", analysis()}, {"cv_g72_23_centertap_phantom_burst", QJsonObject {{"hex", "4869ffe282"}, {"stats", jsonNumbers({2})}}}});
    h.run(QStringLiteral("hello there friend"));
    QVERIFY(h.last().value("fullText").toString().contains(QStringLiteral("</think>\n\nHi\uFFFD")));

    // A length cell beyond the buffer is not trusted.
    h.fake.script({{"cv_g72_05", analysis()}, {"cv_g72_23_centertap_phantom_burst", QJsonObject {{"text", "Short."}, {"len", 1 << 30}}}});
    h.run(QStringLiteral("hello there friend"));
    QCOMPARE(h.last().value("type").toString(), QStringLiteral("gen_done"));

    // The heap runs out part way: the command's own error, every buffer freed.
    for (int failFrom : {0, 3, 6, 9})
    {
        QJsonObject script {{"cv_g72_05", analysis()}, {"malloc", QJsonObject {{"failFrom", failFrom}}}};
        h.fake.script(script);
        h.run(QStringLiteral("hello there friend"));
        QCOMPARE(h.last().value("type").toString(), QStringLiteral("gen_done"));
        QVERIFY2(h.last().value("error").toString().startsWith(QStringLiteral("Vesko multi-leg exception: ")),
                 qPrintable(h.last().value("error").toString()));
        QCOMPARE(h.last().value("fullText").toString(), QString());
        QVERIFY(h.buffersClean());
    }
    // An empty script makes the heap work again. The same worker must now finish a turn without an
    // error, which shows that the failed turns left nothing broken behind.
    h.fake.script({});
    h.run(QStringLiteral("hello there friend"));
    QVERIFY(h.last().value("error").isNull());
    QVERIFY(h.buffersClean());
}

QTEST_GUILESS_MAIN(TestMultiLegCommand)
#include "testmultilegcommand.moc"
