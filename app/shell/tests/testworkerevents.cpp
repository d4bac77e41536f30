// Each worker reply type and the state change it makes, with the fake
// controller playing the worker; diagnostics records are read back from the
// log in a temporary sandbox folder.
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include "common/errorhooks.h"
#include "shell/chat/assistanttext.h"
#include "shell/state/corvanemainshellstate.h"
#include "worker/workerprotocol.h"
#include "mock/fakeservices.h"
#include "turntexttable.h"

using namespace Qt::Literals::StringLiterals;
using Json = nlohmann::ordered_json;

namespace
{
    // `more` is taken by value, so the caller's map stays untouched. The type goes in last and
    // replaces a "type" entry that `more` might already hold.
    QVariantMap reply(const QString &type, QVariantMap more = {})
    {
        more.insert(u"type"_s, type);
        return more;
    }

    // A shown shell in the middle of a turn: a user turn, an empty assistant
    // turn, `generating` set and the heartbeat's status line showing.
    struct Harness
    {
        // Order matters here. The shell is started first, then put in the middle of a turn by
        // setting its fields directly, and the call log is emptied last, so that what start()
        // logged cannot satisfy a test's check on the calls.
        Harness()
        {
            state = std::make_unique<CorvaneMainShellState>(fakes.services());
            state->start();
            // The log is read back from this temporary folder by records(). Without this line the
            // two would not meet and the record checks would find nothing.
            state->sandboxDir = dir.path();
            // Tests rely on this shape: the last turn is an empty assistant turn, which is the one
            // that updates and the final reply write into.
            state->messages = {ChatTurnItem{.role = u"user"_s, .text = u"q"_s},
                               ChatTurnItem{.role = u"assistant"_s}};
            state->generating = true;
            state->heartbeatStatus = u"\u26a1 Turbo Spool"_s;
            fakes.log.calls.clear();
        }

        void send(const QVariantMap &message) { fakes.worker->sendEvent(message); }

        // Parses the log as one JSON object per line, oldest first. A log that cannot be opened
        // gives an empty list, so a test may ask before the first record is written. A malformed
        // line makes the parser throw.
        QList<Json> records() const
        {
            QFile file(dir.filePath(u"corvane_crash_telemetry.log"_s));
            QList<Json> lines;
            if (!file.open(QIODevice::ReadOnly))
                return lines;
            for (const QByteArray &line : file.readAll().split('\n'))
            {
                // The newline after the last record leaves an empty piece at the end of the split,
                // which is not valid JSON and has to be passed over.
                if (!line.isEmpty())
                    lines << Json::parse(line.toStdString());
            }
            return lines;
        }
        // With no records the index is -1, for which QList::value() returns a default Json, that
        // is null. Looking up "event" in it then compares unequal instead of crashing, which the
        // polling QTRY_COMPARE checks depend on.
        Json lastRecord() const { return records().value(records().size() - 1); }

        // Members are destroyed in reverse order: the shell goes first, while the fake services it
        // was built with and the log folder still exist. Keep `state` declared last.
        QTemporaryDir dir;
        FakeServices fakes;
        std::unique_ptr<CorvaneMainShellState> state;
    };

    // A full "loaded" reply for a small model. The path uses backslashes to check that the
    // record's file name is cut out of a Windows path too, and several figures carry more decimals
    // than the record keeps, so the rounding shows.
    QVariantMap loadedReply(bool silentApiSwap)
    {
        QVariantMap r = reply(u"loaded"_s, {{u"filePath"_s, u"C:\\models\\tiny.gguf"_s},
                                            {u"modelDesc"_s, u"llama 2L"_s},
                                            {u"odirectEnabled"_s, true},
                                            {u"odirectActiveFds"_s, 3},
                                            {u"paramsBillions"_s, 1.234},
                                            {u"coldMoeExpertsMb"_s, 100.6},
                                            {u"hotBackboneMb"_s, 50.4},
                                            {u"nLayers"_s, 2},
                                            {u"nExperts"_s, 8},
                                            {u"nExpertUsed"_s, 2},
                                            {u"loadTimeMs"_s, 88.5},
                                            {u"rssAfterLoadMb"_s, 512.25},
                                            {u"totalFileMb"_s, 9.0},
                                            {WorkerKey::residentMb(), 7.125}});
        // The key is left out altogether for an ordinary load instead of being sent as false, so
        // that case also covers a reply without it.
        if (silentApiSwap)
            r.insert(u"silentApiSwap"_s, true);
        return r;
    }
}

// Each test builds its own Harness, sends replies through the fake worker and then checks up to
// three places: the state's fields, the list of calls the fakes logged, and the records in the log
// file. Nothing in a Harness carries over from one test or data row to the next.
class TestWorkerEvents final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and again before each data row, so hook state
    // that is shared by the whole process does not leak between them.
    void init() { ErrorHooks::resetForTesting(); }

    // The flag matrix: what each reply sets or clears.
    void flagsAndRecordsPerReply_data()
    {
        QTest::addColumn<QVariantMap>("message");
        QTest::addColumn<bool>("modelLoading");
        QTest::addColumn<bool>("proxyLoading");
        QTest::addColumn<bool>("generating");
        QTest::addColumn<bool>("hasModel");
        QTest::addColumn<bool>("hasProxy");
        QTest::addColumn<QString>("banner"); // "<kept>" for the earlier banner
        // Whether handling the reply must log a channel.setKeepActive call.
        QTest::addColumn<bool>("keepAwakeSync");
        const QVariantMap proxy{{u"filePath"_s, u"/m/d.gguf"_s}, {u"paramsBillions"_s, 0.5},
                                {u"rssAfterLoadMb"_s, 300.0}};
        // An error ends both loads and the running turn, yet the model and the proxy that were
        // mounted before stay mounted.
        QTest::newRow("error") << reply(u"error"_s, {{u"message"_s, u"no engine"_s}}) << false << false << false
                               << true << true << u"no engine"_s << true;
        QTest::newRow("load_error without message") << reply(u"load_error"_s) << false << false << false << true
                                                    << true << u"Unknown engine error"_s << true;
        // A finished model load clears its own loading flag and the earlier banner. A proxy load
        // still under way is left alone, and so is `generating`.
        QTest::newRow("loaded") << loadedReply(false) << false << true << true << true << true << QString() << true;
        // The mirror case: only the proxy's loading flag falls, and the earlier banner stays.
        QTest::newRow("proxy_loaded") << reply(u"proxy_loaded"_s, proxy) << true << false << true << true << true
                                      << u"<kept>"_s << true;
        // Unloading the proxy drops it together with its loading flag, and the turn and the main
        // model go on.
        QTest::newRow("proxy_unloaded") << reply(u"proxy_unloaded"_s) << true << false << true << true << false
                                        << u"<kept>"_s << true;
        // Unloading the main model also ends the turn, but the proxy stays mounted.
        QTest::newRow("unloaded") << reply(u"unloaded"_s) << false << true << false << false << true << u"<kept>"_s
                                  << true;
        QTest::newRow("gen_done") << reply(u"gen_done"_s, {{u"fullText"_s, u"a"_s}}) << true << true << false << true
                                  << true << u"<kept>"_s << true;
        // Neither this reply nor an unknown type may change a flag, the banner or the keep-awake
        // state.
        QTest::newRow("prefill_done") << reply(u"prefill_done"_s) << true << true << true << true << true
                                      << u"<kept>"_s << false;
        QTest::newRow("unknown type") << reply(u"bogus"_s) << true << true << true << true << true << u"<kept>"_s
                                      << false;
    }
    void flagsAndRecordsPerReply()
    {
        QFETCH(QVariantMap, message);
        QFETCH(bool, modelLoading);
        QFETCH(bool, proxyLoading);
        QFETCH(bool, generating);
        QFETCH(bool, hasModel);
        QFETCH(bool, hasProxy);
        QFETCH(QString, banner);
        QFETCH(bool, keepAwakeSync);

        Harness h;
        CorvaneMainShellState &s = *h.state;
        // Both flags, both mounted files and the banner are set beforehand, and the Harness has
        // already set `generating`. A false in the table therefore means that the reply cleared
        // the field, and a true that it was not cleared.
        s.modelLoading = s.proxyLoading = true;
        s.loadedModel = LoadedModelInfo{.filePath = u"/m/old.gguf"_s};
        s.loadedProxy = LoadedProxyInfo{.filePath = u"/m/draft.gguf"_s};
        s.statusBanner = u"earlier"_s;

        h.send(message);
        QCOMPARE(s.modelLoading, modelLoading);
        QCOMPARE(s.proxyLoading, proxyLoading);
        QCOMPARE(s.generating, generating);
        QCOMPARE(s.loadedModel.has_value(), hasModel);
        QCOMPARE(s.loadedProxy.has_value(), hasProxy);
        // An empty expected banner stands for no banner at all, because value_or() turns a missing
        // one into an empty string.
        QCOMPARE(s.statusBanner.value_or(QString()), banner == u"<kept>"_s ? u"earlier"_s : banner);
        QCOMPARE(h.fakes.log.calls.contains(u"channel.setKeepActive"_s), keepAwakeSync);
    }

    // The model mounted before the failed load is still the loaded one, so the record names it, by
    // file name without the folder. As a command id is pending, the command is finished as well,
    // with the error's message as its result.
    void errorsAreLoggedAndFinishACommandFile()
    {
        Harness h;
        h.state->adbCommandId = u"adb_1"_s;
        h.state->loadedModel = LoadedModelInfo{.filePath = u"/m/sub/tiny.gguf"_s};
        h.state->liveVmRssMb = 321.5;
        h.send(reply(u"load_error"_s, {{u"message"_s, u"cannot mount"_s}}));
        QCOMPARE(h.lastRecord()["event"], "ENGINE_ERROR");
        QCOMPARE(h.lastRecord()["type"], "load_error");
        QCOMPARE(h.lastRecord()["loadedModel"], "tiny.gguf");
        QCOMPARE(h.lastRecord()["vmRssMb"], 321.5);
        QVERIFY(h.fakes.log.calls.contains(u"parts.finishAdbCommand(error,cannot mount)"_s));
    }

    void loadedBuildsTheModelRecord()
    {
        Harness h;
        CorvaneMainShellState &s = *h.state;
        s.adbCommandId = u"adb_2"_s;
        s.generating = false;
        // Starts away from zero so that the reset by the load can be seen below.
        s.liveZeroStallPct = 50.0;
        h.send(loadedReply(false));

        QVERIFY(s.loadedModel);
        QCOMPARE(s.loadedModel->filePath, u"C:\\models\\tiny.gguf"_s);
        QCOMPARE(s.loadedModel->odirectActiveFds, 3);
        QCOMPARE(s.loadedModel->nExperts, 8);
        // One figure in the reply, the resident size, feeds both the model's own field and the
        // live figure checked below.
        QCOMPARE(s.loadedModel->moeBloatMb, 7.125);
        QVERIFY(!s.hubExpanded);
        QCOMPARE(s.liveVmRssMb, 512.25);
        QCOMPARE(s.liveMoePageBloatMb, 7.125);
        QCOMPARE(s.liveZeroStallPct, 0.0);

        // The record rounds while the state keeps the exact figures: 1.234 becomes 1.23 and 100.6
        // becomes 101. Three inputs lie exactly halfway and must go up: 88.5 to 89, 512.25 to
        // 512.3 and 7.125 to 7.13. Rounding half to even would give 88, 512.2 and 7.12.
        const Json record = h.lastRecord();
        QCOMPARE(record["event"], "MODEL_LOADED");
        QCOMPARE(record["model"], "tiny.gguf");
        QCOMPARE(record["paramsB"], 1.23);
        QCOMPARE(record["coldMoeMb"], 101.0);
        QCOMPARE(record["loadMs"], 89.0);
        QCOMPARE(record["rssMb"], 512.3);
        QCOMPARE(record["moeBloatMb"], 7.13);
        QCOMPARE(record["odirectFds"], 3);
        // The source is recorded for a silent swap only, which the next test checks.
        QVERIFY(!record.contains("source"));
        QVERIFY(h.fakes.log.calls.contains(u"parts.refreshDeviceAndStorage"_s));
        QVERIFY(h.fakes.log.calls.contains(u"parts.finishAdbCommand(ok,-)"_s));
    }

    // A command id is pending here, and it must stay so: a model swapped in for an API turn is not
    // the load that the command is waiting for. The record tells such a swap apart by its source.
    void aSilentApiSwapNeitherRefreshesNorFinishesACommand()
    {
        Harness h;
        h.state->adbCommandId = u"adb_3"_s;
        h.state->generating = false;
        h.send(loadedReply(true));
        QCOMPARE(h.lastRecord()["source"], "usb_bridge");
        QVERIFY(!h.fakes.log.calls.contains(u"parts.refreshDeviceAndStorage"_s));
        // The calls are joined into one string because a logged call includes its arguments, and
        // contains() on the list matches whole entries only. This way the check holds whatever the
        // arguments are.
        QVERIFY(!h.fakes.log.calls.join(u' ').contains(u"finishAdbCommand"_s));
    }

    // The stage 1 and 2 figures must reach the state and also the last turn. The prefill reply
    // that follows replaces two of the live figures: 640 becomes 700 and 12 becomes 4.5.
    void stage12DoneAndPrefillDone()
    {
        Harness h;
        CorvaneMainShellState &s = *h.state;
        h.send(reply(u"stage12_done"_s, {{u"stage1Ms"_s, 0.4},
                                         {u"notDetected"_s, true},
                                         {u"mathSolved"_s, false},
                                         {u"mathValue"_s, 0},
                                         {u"rssAfterStepOffMb"_s, 640.0},
                                         {u"voiceMmapMb"_s, 12.0},
                                         {u"stenoBrief"_s, u"QTY"_s},
                                         {u"glyphs8"_s, QVariantList{1, 2, 3, 4, 5, 6, 7, 8}},
                                         {u"proxyRan"_s, false}}));
        QVERIFY(s.stage12);
        QCOMPARE(s.stage12->routeGear, 1); // absent: one channel
        QCOMPARE(s.routeGear, 1);
        QVERIFY(s.stage12->notDetected);
        QCOMPARE(s.stage12->glyphs8.size(), 8);
        QCOMPARE(s.liveVmRssMb, 640.0);
        QCOMPARE(s.liveMoePageBloatMb, 12.0);
        QVERIFY(s.messages.last().stage12);
        QCOMPARE(s.messages.last().stage12->stenoBrief, u"QTY"_s);

        // Two figures are sent as integers on purpose: the handler has to read them as numbers
        // whatever their stored type.
        h.send(reply(u"prefill_done"_s, {{u"prefillOdirectMbS"_s, 3}, {WorkerKey::residentMb(), 4.5},
                                         {u"processRssMb"_s, 700}}));
        QCOMPARE(s.liveUfsMbPerSec, 3.0);
        QCOMPARE(s.liveMoePageBloatMb, 4.5);
        QCOMPARE(s.liveVmRssMb, 700.0);
    }

    // The text arrives with its channel markers, and the turn must hold the final answer without
    // them. Fields missing from the reply get defaults: the sweeps fall back to the token count,
    // the channels to one and burst mode to off.
    void tokenUpdateFillsTheTurnAndTheLiveFigures()
    {
        Harness h;
        CorvaneMainShellState &s = *h.state;
        s.liveUfsMbPerSec = 9.0;
        h.send(reply(u"token_update"_s, {{u"fullText"_s, u"<|channel|>final<|message|>Hi there<|return|>"_s},
                                         {u"genTokens"_s, 5},
                                         {u"tokPerSec"_s, 2.5},
                                         {WorkerKey::streamedMb(), 10.0},
                                         {u"avgOdirectMbS"_s, 0.0},
                                         {WorkerKey::residentMb(), 1.0},
                                         {u"processRssMb"_s, 800.0},
                                         {WorkerKey::zeroStallPct(), 97.0},
                                         {u"turnWallSec"_s, 2.0},
                                         {u"vortexSummary"_s, u"v"_s}}));
        const ChatTurnItem &turn = s.messages.last();
        QCOMPARE(turn.text.toString(), u"Hi there"_s);
        QCOMPARE(turn.generatedTokens, 5);
        QCOMPARE(turn.totalSweeps, 5); // absent: the token count
        QCOMPARE(turn.activeChannels, 1);
        QCOMPARE(turn.hotCacheHitPct, 97.0);
        // The turn records the zero rate as it came, while the live figure below ignores it and
        // stays at 9.
        QCOMPARE(turn.odirectMbPerSec, 0.0);
        QVERIFY(!turn.wasBurstMode);
        QCOMPARE(s.liveUfsMbPerSec, 9.0); // a zero rate keeps the last one
        QCOMPARE(s.liveUfsStreamedMb, 10.0);
        QCOMPARE(s.vortexSummary, u"v"_s);
        QCOMPARE(s.kernelHealth, QString());
    }

    // Each update carries the whole answer so far; the turn holds exactly
    // what it shows, while the earlier turns are left as they are (their
    // bytes not copied again, whatever the update did).
    void aStreamedAnswerGrowsIntoItsTurn_data()
    {
        // The rows come from a shared table, and the argument names the column that QFETCH reads
        // below.
        TurnTextTable::addRows("answer");
    }
    void aStreamedAnswerGrowsIntoItsTurn()
    {
        QFETCH(QString, answer);
        Harness h;
        CorvaneMainShellState &s = *h.state;
        // Put in front, so the list is now a long assistant turn, the user turn and the empty
        // assistant turn that grows.
        s.messages.insert(0, ChatTurnItem{.role = u"assistant"_s, .text = TurnTextTable::longMixedText()});
        // Remembers where the earlier turn's bytes lie. If an update made a deep copy of that
        // turn, its bytes would move to another address and the comparison in the loop would fail.
        const char *earlierBytes = s.messages.first().text.utf8().constData();
        constexpr int kSteps = 8;
        for (int step = 1; step <= kSteps; ++step)
        {
            // The cut grows by eighths and the last step gives the whole answer. For an answer
            // shorter than eight units some steps repeat the same text, and for an empty one each
            // step sends an empty text.
            qsizetype cut = answer.size() * step / kSteps;
            // With "a", an emoji and "b" there are 4 UTF-16 units, and step 4 cuts at 2, right
            // after the emoji's first half, so the cut moves to 3. The bounds keep at() in range
            // for an empty prefix and leave the full answer as it is.
            if (cut > 0 && cut < answer.size() && answer.at(cut - 1).isHighSurrogate())
                ++cut; // the worker never cuts a character in two
            const QString soFar = answer.left(cut);
            h.send(reply(u"token_update"_s, {{u"fullText"_s, soFar}, {u"genTokens"_s, step}}));
            const TurnText &shown = s.messages.last().text;
            // The expected text is cleaned from the whole prefix, not from the added part, since a
            // marker may be split between two updates.
            QCOMPARE(shown.toString(), cleanAssistantDisplay(soFar));
            // A byte array that grows by appending may keep spare room for more. Long chats would
            // hold that room for each turn, so at most 16 spare bytes are accepted.
            QVERIFY2(shown.utf8().capacity() <= shown.utf8().size() + 16, "a growth reserve is kept");
            QVERIFY2(s.messages.first().text.utf8().constData() == earlierBytes, "an earlier turn was copied");
        }
        QCOMPARE(s.messages.size(), 3);
        QCOMPARE(s.messages.at(1).text.toString(), u"q"_s);
        // The finished turn keeps what the updates showed.
        h.send(reply(u"gen_done"_s, {{u"error"_s, QVariant()}, {u"fullText"_s, answer + u" (final)"_s}}));
        // An empty answer left the turn empty, so the final text fills it, with its leading space
        // kept. Otherwise the final text is ignored in favour of what was shown.
        QCOMPARE(s.messages.last().text.toString(),
                 answer.isEmpty() ? answer + u" (final)"_s : cleanAssistantDisplay(answer));
    }

    void theSessionIsSavedEvery96Tokens_data()
    {
        QTest::addColumn<qint64>("tokens");
        QTest::addColumn<bool>("saved");
        // 0 is a multiple of 96 too but must not save, 95 and 97 check both sides of the boundary,
        // and 192 shows that the saving repeats.
        for (const qint64 tokens : {0, 95, 96, 97, 192})
            QTest::addRow("%lld tokens", tokens) << tokens << (tokens == 96 || tokens == 192);
    }
    void theSessionIsSavedEvery96Tokens()
    {
        QFETCH(qint64, tokens);
        QFETCH(bool, saved);
        Harness h;
        h.send(reply(u"token_update"_s, {{u"fullText"_s, u"x"_s}, {u"genTokens"_s, tokens}}));
        QCOMPARE(h.fakes.log.calls.contains(u"parts.persistChatSession"_s), saved);
    }

    // A finished turn is a stopped one after STOP or with a stop code.
    void genDoneStopClassification_data()
    {
        // The error text alone does not decide the outcome. Code -12 puts the stopped text into
        // the turn with or without STOP, but only without STOP does it raise a banner and fail the
        // command.
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("stopPressed");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("banner");
        QTest::addColumn<QString>("turnText");
        QTest::addColumn<QString>("commandResult");
        const QString burst12 = u"Burst halted (code -12)"_s;
        const QString stopped = u"\u23f9 Generation stopped."_s;
        QTest::newRow("-12 without STOP") << burst12 << false << u"TURN_ABORT_CODE"_s << burst12 << stopped
                                          << u"parts.finishAdbCommand(error,%1)"_s.arg(burst12);
        // After STOP the same code is what the user asked for: no banner, and the command ends as
        // ok, though it still carries the error text.
        QTest::newRow("-12 after STOP") << burst12 << true << u"TURN_STOPPED"_s << QString() << stopped
                                        << u"parts.finishAdbCommand(ok,%1)"_s.arg(burst12);
        QTest::newRow("STOP without error") << QString() << true << u"TURN_STOPPED"_s << QString() << stopped
                                            << u"parts.finishAdbCommand(ok,-)"_s;
        // A failure that is not a stop is logged as TURN_DONE, shows its error in the banner and
        // leaves the empty turn empty.
        QTest::newRow("prefill -3 is a failed turn")
            << u"Prefill failed (code -3)"_s << false << u"TURN_DONE"_s << u"Prefill failed (code -3)"_s << QString()
            << u"parts.finishAdbCommand(error,Prefill failed (code -3))"_s;
        QTest::newRow("-20 is a failed turn, not a stop")
            << u"Decode halted (code -20)"_s << false << u"TURN_DONE"_s << u"Decode halted (code -20)"_s << QString()
            << u"parts.finishAdbCommand(error,Decode halted (code -20))"_s;
    }
    void genDoneStopClassification()
    {
        QFETCH(QString, error);
        QFETCH(bool, stopPressed);
        QFETCH(QString, event);
        QFETCH(QString, banner);
        QFETCH(QString, turnText);
        QFETCH(QString, commandResult);
        Harness h;
        CorvaneMainShellState &s = *h.state;
        s.adbCommandId = u"adb_9"_s;
        s.stopRequested = stopPressed;
        // The error key is present in each row. No error is sent as a null value, not as an empty
        // string.
        h.send(reply(u"gen_done"_s, {{u"error"_s, error.isEmpty() ? QVariant() : QVariant(error)}}));

        QCOMPARE(QString::fromStdString(h.lastRecord()["event"].get<std::string>()), event);
        QCOMPARE(s.statusBanner.value_or(QString()), banner);
        QCOMPARE(s.messages.last().text.toString(), turnText);
        QVERIFY(!s.generating && s.heartbeatStatus.isEmpty());
        QVERIFY(h.fakes.log.calls.contains(u"parts.persistChatSession(report)"_s));
        // The command's result must be the very last call, after the session was saved, so that
        // whoever waits for the command finds the turn already stored.
        QCOMPARE(h.fakes.log.calls.last(), commandResult);
    }

    void finishedTurnKeepsWhatTheUpdatesShowedAndWritesTheNotepad()
    {
        Harness h;
        CorvaneMainShellState &s = *h.state;
        s.adbCommandId = u"adb_4"_s;
        // Must be set before the turn ends: the fake then keeps the notepad's completion callback
        // instead of running it, which makes the waiting visible.
        h.fakes.parts->holdCallbacks = true;
        s.stage12 = Stage12Telemetry{.stage1Ms = 0.125};
        h.send(reply(u"token_update"_s, {{u"fullText"_s, u"shown"_s}, {u"genTokens"_s, 7}, {u"tokPerSec"_s, 3.456}}));
        h.send(reply(u"gen_done"_s, {{u"error"_s, QVariant()}, {u"fullText"_s, u"final text"_s}}));

        // The turn keeps the streamed text, while the notepad below receives the final one.
        QCOMPARE(s.messages.last().text.toString(), u"shown"_s);
        QVERIFY(!s.statusBanner);
        const Json record = h.lastRecord();
        QCOMPARE(record["event"], "TURN_DONE");
        QVERIFY(record["model"].is_null());
        QCOMPARE(record["genTokens"], 7);
        QCOMPARE(record["tokPerSec"], 3.46);
        // 0.125 lies exactly halfway between two hundredths and is rounded up.
        QCOMPARE(record["stage1Ms"], 0.13);
        QVERIFY(!record.contains("error") && !record.contains("vortex"));
        QVERIFY(h.fakes.log.calls.contains(u"parts.noteTakerWriteToNotepad(final text)"_s));
        // The command-file result waits for the notepad write.
        QVERIFY(!h.fakes.log.calls.join(u' ').contains(u"finishAdbCommand"_s));
        // Running the held callbacks plays the end of the notepad write, and only then is the
        // command finished.
        for (const auto &done : h.fakes.parts->heldCallbacks)
            done();
        QCOMPARE(h.fakes.log.calls.last(), u"parts.finishAdbCommand(ok,-)"_s);
    }

    // The reply asks for its text to be put back into the input box and for no notepad write. No
    // update came before it, so the turn is still empty.
    void aCameraEchoRestoresTheInputAndSkipsTheNotepad()
    {
        Harness h;
        CorvaneMainShellState &s = *h.state;
        QSignalSpy restored(&s, &CorvaneMainShellState::promptInputRestored);
        h.send(reply(u"gen_done"_s, {{u"error"_s, QVariant()},
                                     {u"fullText"_s, u"2+2"_s},
                                     {u"restoreInputText"_s, u"2+2"_s},
                                     {u"skipTts"_s, true}}));
        QCOMPARE(s.promptInput->toPlainText(), u"2+2"_s);
        QCOMPARE(restored.size(), 1);
        QCOMPARE(s.messages.last().text.toString(), u"2+2"_s); // the empty turn takes the text
        QVERIFY(!h.fakes.log.calls.join(u' ').contains(u"noteTakerWriteToNotepad"_s));
    }

    // The promise stands for an API caller that waits under its request id. The test keeps its own
    // shared pointer, so it can still look at the promise after the state has dropped the entry.
    void openAiResultCompletesItsApiTurn()
    {
        Harness h;
        CorvaneMainShellState &s = *h.state;
        auto completer = std::make_shared<QPromise<QVariantMap>>();
        completer->start();
        s.pendingApiTurns.insert(u"api_1"_s, completer);
        const QVariantMap result = reply(u"openai_result"_s, {{u"requestId"_s, u"api_1"_s},
                                                              {u"model"_s, u"tiny.gguf"_s},
                                                              {u"genTokens"_s, 12},
                                                              {u"tokPerSec"_s, 4.5678},
                                                              {u"rssMb"_s, 900.04}});
        h.send(result);

        // Checked before result() is read, because result() on an unfinished future would block
        // the test.
        QVERIFY(completer->future().isFinished());
        // The caller gets the worker's reply whole and unchanged, with its type and without the
        // rounding applied to the record.
        QCOMPARE(completer->future().result(), result);
        QVERIFY(s.pendingApiTurns.isEmpty());
        QVERIFY(s.generating); // API turns leave the chat's flags alone
        // The record is written after the answer, off the UI thread.
        QTRY_COMPARE(h.lastRecord()["event"], "API_TURN_DONE");
        const Json record = h.lastRecord();
        QCOMPARE(record["tokPerSec"], 4.57);
        // The reply carries no cache figures, yet the record holds numbers for them and not null.
        QCOMPARE(record["hotCacheUsedMb"], 204.0);
        QCOMPARE(record["elasticRollingMb"], 0.0);
        QCOMPARE(record["hotCacheHitPct"], 100.0);
        QCOMPARE(record["vmRssMb"], 900.0);
        QCOMPARE(record["sweeps"], 0); // absent counts are 0, not null
        QVERIFY(s.lastApiTurn);
        QCOMPARE(s.lastApiTurn->value(u"genTokens"_s).toLongLong(), 12);

        // A result nobody waits for only updates the record.
        h.send(reply(u"openai_result"_s, {{u"requestId"_s, u"api_gone"_s}}));
        QCOMPARE(s.lastApiTurn->value(u"requestId"_s).toString(), u"api_gone"_s);
        // A failed turn (no counts in its reply) records 0 tokens, not null.
        for (const QString &key : {u"genTokens"_s, u"sweeps"_s})
        {
            // toLongLong() returns 0 for a missing value as well, so the null check is what proves
            // that a count was really stored.
            QVERIFY(!s.lastApiTurn->value(key).isNull());
            QCOMPARE(s.lastApiTurn->value(key).toLongLong(), 0);
        }
    }

    // Files the worker passed over for failing to load leave one MODEL_SKIPPED
    // record each, naming the file tried next (none after the last), ahead of
    // the turn's own record.
    void skippedApiModelsAreLogged_data()
    {
        QTest::addColumn<QVariantMap>("result");
        QTest::addColumn<QStringList>("expected"); // "file>next error" per record
        // Builds one entry in the form the worker uses for a file it passed over: its path and the
        // load result code.
        const auto skip = [](const QString &file, int code) {
            return QVariantMap{{u"file"_s, file}, {u"code"_s, code}};
        };
        // The last skipped file is followed by the model that answered, here good.gguf.
        QTest::newRow("one broken, the next answered")
            << reply(u"openai_result"_s, {{u"requestId"_s, u"api_1"_s}, {u"model"_s, u"good.gguf"_s},
                                          {u"skippedModels"_s, QVariantList{skip(u"/m/junk.gguf"_s, -2)}}})
            << QStringList{u"junk.gguf>good.gguf load result -2"_s};
        // No model is named in this reply, so the second file has no next one and its record holds
        // null, while the first file points to the second.
        QTest::newRow("two broken, the second answered nothing")
            << reply(u"openai_result"_s, {{u"requestId"_s, u"api_1"_s}, {u"error"_s, u"Failed to mount /m/a.gguf"_s},
                                          {u"skippedModels"_s, QVariantList{skip(u"/m/a.gguf"_s, -2), skip(u"/m/b.gguf"_s, -3)}}})
            << QStringList{u"a.gguf>b.gguf load result -2"_s, u"b.gguf>null load result -3"_s};
        QTest::newRow("nothing skipped") << reply(u"openai_result"_s, {{u"requestId"_s, u"api_1"_s}}) << QStringList{};
    }
    void skippedApiModelsAreLogged()
    {
        QFETCH(QVariantMap, result);
        QFETCH(QStringList, expected);
        Harness h;
        h.send(result);
        QTRY_COMPARE(h.lastRecord()["event"], "API_TURN_DONE");
        // The skip records are written ahead of the turn's own record, so once that one is the
        // last in the log, the list read here is complete. This also makes the empty list in the
        // third row a real result and not an early look.
        QStringList logged;
        for (const Json &record : h.records())
        {
            if (record["event"] != "MODEL_SKIPPED")
                continue;
            QCOMPARE(record["road"], "api");
            // Puts the three checked fields into one string per record, such as "a.gguf>b.gguf
            // load result -2". The null test is needed because get<std::string>() throws on a null
            // value.
            logged << QString::fromStdString(record["file"].get<std::string>()) + u'>'
                          + QString::fromStdString(record["next"].is_null() ? std::string("null")
                                                                              : record["next"].get<std::string>())
                          + u' ' + QString::fromStdString(record["error"].get<std::string>());
        }
        // Comparing the lists also checks the order of the records and that there are no extra
        // ones.
        QCOMPARE(logged, expected);
    }

    void cacheFlushedShowsANotice()
    {
        Harness h;
        QSignalSpy notices(h.state.get(), &CorvaneMainShellState::noticeRequested);
        // A non-zero start value, so that the flush is seen to clear it.
        h.state->liveHotCacheUsedMb = 5.0;
        h.send(reply(u"cache_flushed"_s));
        QCOMPARE(h.state->liveHotCacheUsedMb, 0.0);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices[0][0].toString(),
                 u"\U0001F9F9 Rolling Memory + KV Cache dumped cleanly (Warm Backbone stays pinned)!"_s);
    }

    // The handler is called directly, so the test covers its own check and not the delivery by the
    // fake worker. The flag matrix shows that an error otherwise clears `generating` and sets the
    // banner. Here both must stay as they were.
    void repliesAreDroppedWhileTheViewIsNotShown()
    {
        Harness h;
        h.state->teardown();
        h.state->onWorkerEvent(reply(u"error"_s, {{u"message"_s, u"late"_s}}));
        QVERIFY(h.state->generating);
        QVERIFY(!h.state->statusBanner);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the code that moc generates for it has to
// be included after the class.
QTEST_MAIN(TestWorkerEvents)
#include "testworkerevents.moc"
