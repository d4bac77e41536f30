// The chat's send action, STOP, the separation of a stopped turn's late
// replies from the next turn, and the live heartbeat, against the fake
// worker controller and a fake live-statistics export.
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QThreadPool>
#include <QTimer>

#include "common/errorhooks.h"
#include "hub/hubcatalogue.h"
#include "shell/chat/assistanttext.h"
#include "shell/state/corvanemainshellstate.h"
#include "mock/fakeservices.h"
#include "plantedpaths.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // What the fake engine's live statistics export reports.
    std::array<double, 8> g_liveStats{};
    int g_liveStatsCalls = 0;
    void fakeLiveStats(double *out)
    {
        ++g_liveStatsCalls;
        std::copy(g_liveStats.cbegin(), g_liveStats.cend(), out);
    }

    QVariantMap reply(const QString &type, QVariantMap more = {})
    {
        more.insert(u"type"_s, type);
        return more;
    }

    // A shown shell whose heartbeat binds the fake export (or fails to).
    struct ChatHarness
    {
        explicit ChatHarness(bool liveStatsBind = true, const QString &spool = {})
        {
            ShellServices services = fakes.services();
            services.bindLiveStats = [this]() -> ShellServices::LiveStatsFn {
                ++bindAttempts;
                return bindSucceeds ? &fakeLiveStats : nullptr;
            };
            services.spoolFilePath = spool;
            bindSucceeds = liveStatsBind;
            state = std::make_unique<CorvaneMainShellState>(std::move(services));
            state->start();
        }

        // Sends and waits until the worker command was handed over.
        void send(const QString &prompt)
        {
            const qsizetype before = fakes.worker->generateCalls.size() + fakes.worker->multiLegCalls.size();
            state->sendChatPrompt(prompt);
            QTRY_COMPARE(fakes.worker->generateCalls.size() + fakes.worker->multiLegCalls.size(), before + 1);
        }

        FakeServices fakes;
        std::unique_ptr<CorvaneMainShellState> state;
        int bindAttempts = 0;
        bool bindSucceeds = true;
    };
}

class TestChatTurns final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        ErrorHooks::resetForTesting();
        g_liveStats = {};
        g_liveStatsCalls = 0;
    }

    void aTypedPromptAppendsTwoTurnsAndSendsTheHistory()
    {
        ChatHarness h;
        CorvaneMainShellState &s = *h.state;
        s.messages = {ChatTurnItem{.role = u"user"_s, .text = u"earlier"_s},
                      ChatTurnItem{.role = u"assistant"_s, .text = u"<think>hmm</think>\n\nreply"_s}};
        s.personaIndex = 1;
        s.promptInput->setPlainText(u"  what now?  "_s);
        s.flightDeckAutoRoute = false;
        s.streamTokens = false;
        s.liveTokPerSec = 9.0;
        s.statusBanner = u"old failure"_s;

        s.sendChatPrompt();
        // The input is cleared at once; the turns come after the speech stop.
        QVERIFY(s.promptInput->isEmpty());
        QTRY_COMPARE(h.fakes.worker->generateCalls.size(), 1);

        QCOMPARE(s.messages.size(), 4);
        QCOMPARE(s.messages[2].role, u"user"_s);
        QCOMPARE(s.messages[2].text.toString(), u"what now?"_s);
        QCOMPARE(s.messages[3].role, u"assistant"_s);
        QVERIFY(s.messages[3].text.isEmpty());
        QVERIFY(s.messages[3].wasBurstMode); // neither streaming nor flight-deck routing
        QVERIFY(s.generating && !s.stopRequested && !s.statusBanner);
        QCOMPARE(s.liveTokPerSec, 0.0);

        const FakeGenerateCall &call = h.fakes.worker->generateCalls[0];
        QCOMPARE(call.roles, (QStringList{u"system"_s, u"user"_s, u"assistant"_s, u"user"_s}));
        QCOMPARE(call.contents, (QStringList{s.personas[1].systemPrompt, u"earlier"_s, u"reply"_s, u"what now?"_s}));
        QCOMPARE(call.userQuery, u"what now?"_s);
        QVERIFY(call.autoRoute && !call.modelLoaded && !call.fromCameraMath && !call.streamTokens);
        QVERIFY(call.evictProxyAfterBurst); // the host has not reported memory
        QCOMPARE(call.turnTag, s.currentTurnTag());
        QVERIFY(call.turnTag > 0);

        // Speech stopped, keep-awake asked, heartbeat running, in that order.
        const QStringList &log = h.fakes.log.calls;
        QVERIFY(log.indexOf(u"parts.stopSpeech"_s) < log.indexOf(u"channel.setKeepActive"_s));
        QVERIFY(log.indexOf(u"channel.setKeepActive"_s) < log.indexOf(u"worker.generate"_s));
        QVERIFY(s.heartbeatTimer && s.heartbeatTimer->isActive());
        QCOMPARE(s.heartbeatTimer->interval(), 2000);
    }

    // A prompt overtaken while it waits for the keep-awake reply never sends
    // its command: its empty answer turn goes, and neither the screen nor the
    // next turn's history carries an empty assistant message.
    void anOvertakenPromptLeavesNoEmptyAnswer()
    {
        ChatHarness h;
        CorvaneMainShellState &s = *h.state;
        s.deviceChannel();
        QVERIFY(h.fakes.channel);
        h.fakes.channel->holdReplies();

        s.sendChatPrompt(u"first"_s);
        QTRY_COMPARE(s.messages.size(), 2);
        s.sendChatPrompt(u"second"_s);   // aborts the waiting turn, then appends
        QTRY_COMPARE(s.messages.size(), 3);
        // Both keep-awake replies are answered inside the release, and each
        // turn's command follows its reply at once: the count is final here.
        h.fakes.channel->releaseReplies();
        QCOMPARE(h.fakes.worker->generateCalls.size(), 1);   // the first never goes

        QCOMPARE(s.messages.size(), 3);
        QCOMPARE(s.messages[0].text.toString(), u"first"_s);
        QCOMPARE(s.messages[1].text.toString(), u"second"_s);
        QCOMPARE(s.messages[2].role, u"assistant"_s);
        const FakeGenerateCall &call = h.fakes.worker->generateCalls[0];
        QCOMPARE(call.userQuery, u"second"_s);
        QVERIFY(!call.contents.contains(QString()));
        QCOMPARE(call.roles, (QStringList{u"system"_s, u"user"_s, u"user"_s}));
    }

    void promptRefusals()
    {
        ChatHarness h;
        CorvaneMainShellState &s = *h.state;
        QSignalSpy notices(&s, &CorvaneMainShellState::noticeRequested);

        s.promptInput->setPlainText(u"   \n "_s);
        s.sendChatPrompt();
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices[0][0].toString(), u"Type a question or tap \U0001F4F7 to scan math from Camera / Gallery."_s);
        QCOMPARE(notices[0][1].toInt(), 2000);
        QCOMPARE(s.promptInput->toPlainText(), u"   \n "_s);
        QVERIFY(s.messages.isEmpty());

        // While a model loads nothing happens at all.
        s.modelLoading = true;
        s.promptInput->setPlainText(u"hello"_s);
        s.sendChatPrompt();
        QTest::qWait(20);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(s.promptInput->toPlainText(), u"hello"_s);
        QVERIFY(s.messages.isEmpty() && h.fakes.worker->generateCalls.isEmpty());

        // A prompt given as an argument leaves the input as it was.
        s.modelLoading = false;
        h.send(u"from a chip"_s);
        QCOMPARE(s.promptInput->toPlainText(), u"hello"_s);
        QCOMPARE(s.messages[0].text.toString(), u"from a chip"_s);
    }

    void evictTheSecondaryModelBelowFiveGiB_data()
    {
        QTest::addColumn<qint64>("availRam");
        QTest::addColumn<bool>("evict");
        QTest::newRow("exactly 5 GiB") << qint64(5368709120) << false;
        QTest::newRow("one byte less") << qint64(5368709119) << true;
        QTest::newRow("not reported") << qint64(0) << true;
    }
    void evictTheSecondaryModelBelowFiveGiB()
    {
        QFETCH(qint64, availRam);
        QFETCH(bool, evict);
        ChatHarness h;
        h.state->availRamBytes = availRam;
        h.send(u"q"_s);
        QCOMPARE(h.fakes.worker->generateCalls[0].evictProxyAfterBurst, evict);
    }

    void multiLegRouteOrPlainFallback()
    {
        ChatHarness h;
        CorvaneMainShellState &s = *h.state;
        const HubModelList &catalogue = kVerifiedHubModels().entries();
        s.flightDeckAutoRoute = true;
        s.reconcilerId = catalogue[2].modelId;
        s.selectedLegIds = {catalogue[0].modelId};
        s.messages = {ChatTurnItem{.role = u"user"_s, .text = u"earlier"_s}};

        // Nothing downloaded: the plain command with its history.
        h.send(u"first"_s);
        QCOMPARE(h.fakes.worker->generateCalls[0].roles.size(), 3);
        h.fakes.worker->sendTurnEvent(reply(u"gen_done"_s, {{u"fullText"_s, u"a"_s}}));

        s.downloadedModels.insert(catalogue[0].modelId, catalogue[0].sizeBytes);
        s.downloadedModels.insert(catalogue[2].modelId, catalogue[2].sizeBytes);
        s.cpuThreads = 32;
        s.setSandboxDir(u"/sandbox"_s);
        h.send(u"second"_s);
        QCOMPARE(h.fakes.worker->multiLegCalls.size(), 1);
        const FakeMultiLegCall &call = h.fakes.worker->multiLegCalls[0];
        QCOMPARE(call.legPaths, QStringList{u"/sandbox/models/"_s + catalogue[0].fileName});
        QCOMPARE(call.reconcilerPath, u"/sandbox/models/"_s + catalogue[2].fileName);
        QCOMPARE(call.nThreads, 16);
        QCOMPARE(call.systemPrompt, s.personas[0].systemPrompt);
        QCOMPARE(call.userQuery, u"second"_s);
        QCOMPARE(call.turnTag, s.currentTurnTag());
        QVERIFY(!s.messages.last().wasBurstMode); // flight-deck routing
    }

    void stopDuringStreaming()
    {
        ChatHarness h;
        CorvaneMainShellState &s = *h.state;
        h.send(u"tell me"_s);
        h.fakes.worker->sendTurnEvent(reply(u"token_update"_s, {{u"fullText"_s, u"Once upon"_s}, {u"genTokens"_s, 2}}));
        QCOMPARE(s.messages.last().text.toString(), u"Once upon"_s);

        h.fakes.log.calls.clear();
        s.stopGeneration();
        QVERIFY(s.stopRequested && !s.generating && !s.heartbeatTimer && s.heartbeatStatus.isEmpty());
        // The stop names the chat's own turn.
        QCOMPARE(h.fakes.log.calls, (QStringList{u"parts.stopSpeech"_s,
                                                 u"worker.stopChatTurn(%1)"_s.arg(h.fakes.worker->lastTurnTag())}));
        QCOMPARE(s.messages.last().text.toString(), u"Once upon"_s);

        // The engine's last update of the stopped burst, then its gen_done.
        h.fakes.worker->sendTurnEvent(reply(u"token_update"_s, {{u"fullText"_s, u"Once upon a time"_s}}));
        QCOMPARE(s.messages.last().text.toString(), u"Once upon a time\n\n\u23f9 *[Stopped by user]*"_s);
        h.fakes.worker->sendTurnEvent(reply(u"token_update"_s, {{u"fullText"_s, u"  "_s}}));
        QCOMPARE(s.messages.last().text.toString(), u"Once upon a time\n\n\u23f9 *[Stopped by user]*"_s);
        h.fakes.worker->sendTurnEvent(
            reply(u"gen_done"_s, {{u"error"_s, u"Burst halted (code -12)"_s}, {u"fullText"_s, u"ignored"_s}}));
        QVERIFY(!s.generating && !s.statusBanner);
        QCOMPARE(s.messages.last().text.toString(), u"Once upon a time\n\n\u23f9 *[Stopped by user]*"_s);
        QVERIFY(h.fakes.log.calls.contains(u"parts.persistChatSession(report)"_s));
    }

    // A multi-leg center-tap turn as the worker reports it: its trace, then
    // the answer as the engine hands it over, then the final text with the
    // run's figures in the trace.
    void aCenterTapAnswerGrowsInItsBubble()
    {
        ChatHarness h;
        CorvaneMainShellState &s = *h.state;
        h.send(u"how do rivers move silt"_s);
        const QString trace = u"<think>[FLIGHT DECK]\n\u2022 [PHANTOM 6-CH]</think>\n\n"_s;
        h.fakes.worker->sendTurnEvent(reply(u"token_update"_s, {{u"fullText"_s, trace}, {u"activeChannels"_s, 6}}));
        QVERIFY(!s.messages.last().text.toString().contains(u"Rivers"_s));

        QStringList shown;
        for (const QString &answer : {u"Rivers"_s, u"Rivers carry"_s, u"Rivers carry silt to the sea."_s})
        {
            h.fakes.worker->sendTurnEvent(
                reply(u"token_update"_s, {{u"fullText"_s, trace + answer}, {u"genTokens"_s, answer.size()}, {u"activeChannels"_s, 6}}));
            shown.append(s.messages.last().text.toString());
            QCOMPARE(shown.last(), cleanAssistantDisplay(trace + answer));
            QVERIFY2(shown.last().endsWith(answer), qPrintable(shown.last()));
            // The heartbeat of the center-tap run reads no spool and leaves the bubble as it is.
            g_liveStats = {2, double(answer.size()), double(answer.size()), 6, 3.0, 0, 0, 100};
            s.onHeartbeatTick();
            QVERIFY(!s.spoolReadInFlight);
            QCOMPARE(s.messages.last().text.toString(), shown.last());
        }
        QVERIFY(shown[0].size() < shown[1].size() && shown[1].size() < shown[2].size());

        const QString final = u"<think>[FLIGHT DECK]\n\u2022 [PHANTOM 6-CH]\n\u2022 [CENTER-TAP TRUNK]: 7 tap-toks</think>\n\n"
                              u"Rivers carry silt to the sea."_s;
        h.fakes.worker->sendTurnEvent(reply(u"token_update"_s, {{u"fullText"_s, final}, {u"genTokens"_s, 7}}));
        h.fakes.worker->sendTurnEvent(reply(u"gen_done"_s, {{u"fullText"_s, final}}));
        QVERIFY(!s.generating);
        QCOMPARE(s.messages.last().text.toString(), cleanAssistantDisplay(final));
        QVERIFY(s.messages.last().text.toString().endsWith(u"Rivers carry silt to the sea."_s));
    }

    void aStopDuringACenterTapRunKeepsWhatWasShown()
    {
        ChatHarness h;
        CorvaneMainShellState &s = *h.state;
        h.send(u"count"_s);
        const QString trace = u"<think>[FLIGHT DECK]</think>\n\n"_s;
        h.fakes.worker->sendTurnEvent(reply(u"token_update"_s, {{u"fullText"_s, trace + u"One two"_s}, {u"genTokens"_s, 2}}));
        const QString shown = s.messages.last().text.toString();
        QVERIFY(shown.endsWith(u"One two"_s));
        s.stopGeneration();
        QCOMPARE(s.messages.last().text.toString(), shown);
        // The run ends with the text it had handed over.
        const QString final = u"<think>[FLIGHT DECK]\n\u2022 [CENTER-TAP TRUNK]: 2 tap-toks</think>\n\nOne two"_s;
        h.fakes.worker->sendTurnEvent(reply(u"token_update"_s, {{u"fullText"_s, final}, {u"genTokens"_s, 2}}));
        h.fakes.worker->sendTurnEvent(reply(u"gen_done"_s, {{u"fullText"_s, final}}));
        QVERIFY(!s.generating && !s.statusBanner);
        QCOMPARE(s.messages.last().text.toString(), cleanAssistantDisplay(final) + u"\n\n\u23f9 *[Stopped by user]*"_s);
        QVERIFY(s.messages.last().text.toString().contains(u"One two"_s));
    }

    void stopOnAnEmptyAnswerShowsTheStopText()
    {
        ChatHarness h;
        h.send(u"q"_s);
        h.state->stopGeneration();
        QCOMPARE(h.state->messages.last().text.toString(), u"\u23f9 Generation stopped."_s);
        // A late empty update does not wipe it.
        h.state->stopRequested = false;
        h.fakes.worker->sendTurnEvent(reply(u"token_update"_s, {{u"fullText"_s, QString()}}));
        QCOMPARE(h.state->messages.last().text.toString(), u"\u23f9 Generation stopped."_s);
    }

    void aStoppedTurnsLateRepliesDoNotLandOnTheNextTurn()
    {
        ChatHarness h;
        CorvaneMainShellState &s = *h.state;
        h.send(u"first"_s);
        const qint64 firstTag = s.currentTurnTag();
        h.fakes.worker->sendTurnEvent(reply(u"token_update"_s, {{u"fullText"_s, u"first answ"_s}}));

        // Enter while the first turn runs: stop it, wait, then the new turns.
        h.fakes.log.calls.clear();
        s.sendChatPrompt(u"second"_s);
        QCOMPARE(h.fakes.log.calls.value(0), u"worker.stopChatTurn(%1)"_s.arg(firstTag));
        QCOMPARE(s.messages.size(), 2); // nothing appended before the pause
        QVERIFY(!s.stopRequested);
        QTRY_COMPARE(h.fakes.worker->generateCalls.size(), 2);
        const qint64 secondTag = s.currentTurnTag();
        QVERIFY(secondTag != firstTag);
        QCOMPARE(s.messages.size(), 4);

        // The first turn's last replies arrive now, tagged with its tag: the
        // text it made up to the stop lands in its own bubble, nothing else
        // of them touches the new turn.
        QVariantMap late = reply(u"token_update"_s, {{u"fullText"_s, u"first answer"_s}, {u"genTokens"_s, 3},
                                                    {u"turnTag"_s, firstTag}});
        h.fakes.worker->sendEvent(late);
        h.fakes.worker->sendEvent(reply(u"token_update"_s, {{u"fullText"_s, u" "_s}, {u"turnTag"_s, firstTag}}));
        h.fakes.worker->sendEvent(reply(u"gen_done"_s, {{u"error"_s, u"Burst halted (code -12)"_s},
                                                       {u"turnTag"_s, firstTag}}));
        QVERIFY(s.generating);
        QVERIFY(s.messages.last().text.isEmpty());
        QCOMPARE(s.messages.last().generatedTokens, 0);
        QCOMPARE(s.messages[1].text.toString(), u"first answer"_s);
        QCOMPARE(s.messages[1].generatedTokens, 3);
        QVERIFY(s.heartbeatTimer);
        // A turn older still is gone for good.
        h.fakes.worker->sendEvent(reply(u"token_update"_s, {{u"fullText"_s, u"older"_s}, {u"turnTag"_s, firstTag - 1}}));
        QCOMPARE(s.messages[1].text.toString(), u"first answer"_s);

        // The second turn's own replies still land.
        h.fakes.worker->sendTurnEvent(reply(u"gen_done"_s, {{u"fullText"_s, u"second answer"_s}}));
        QVERIFY(!s.generating);
        QCOMPARE(s.messages.last().text.toString(), u"second answer"_s);
    }

    void aWorkerThatCannotStartEndsTheTurn()
    {
        ChatHarness h;
        h.fakes.worker->refuseCommands = true;
        h.state->sendChatPrompt(u"q"_s);
        QTRY_VERIFY(!h.state->generating);
        QVERIFY(h.state->statusBanner);
        QCOMPARE(h.state->messages.last().text.toString(), u"\u23f9 Generation stopped."_s);
        QVERIFY(!h.state->heartbeatTimer);
    }

    void heartbeatShowsLiveFiguresAndTheSpool()
    {
        QTemporaryDir dir;
        const QString spool = dir.filePath(u"spool.tmp"_s);
        ChatHarness h(true, spool);
        CorvaneMainShellState &s = *h.state;
        h.send(u"q"_s);
        QCOMPARE(h.bindAttempts, 1);

        g_liveStats = {2, 10, 4, 1, 2.0, 55.5, 120.0, 1234.4};
        s.liveUfsMbPerSec = 7.0;
        s.onHeartbeatTick();
        QCOMPARE(s.heartbeatStatus,
                 u"\u26a1 Turbo Spool \u2022 10 toks in 4 sweeps (2.50x DLSS!) \u2022 5.00 tok/s \u2022 2s \u2022 RSS 1234 MB"_s);
        QCOMPARE(s.liveTokPerSec, 5.0);
        QCOMPARE(s.liveUfsStreamedMb, 55.5);
        QCOMPARE(s.liveUfsMbPerSec, 120.0);
        QCOMPARE(s.liveVmRssMb, 1234.4);
        // No reply of this turn yet: the spool may be an earlier turn's.
        QVERIFY(!s.spoolReadInFlight);

        h.fakes.worker->sendTurnEvent(reply(u"stage12_done"_s, {{u"stage1Ms"_s, 0.1}}));
        // A missing file is ignored.
        s.onHeartbeatTick();
        QTRY_VERIFY(!s.spoolReadInFlight);
        QVERIFY(s.messages.last().text.isEmpty());

        QFile file(spool);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("The answer grows \xe2\x82");
        file.close();
        // (A read may end before the tick returns: its flag is not checked.)
        s.onHeartbeatTick();
        QTRY_COMPARE(s.messages.last().text.toString(), u"The answer grows"_s);

        // A zero figure keeps the last one; seconds at 0.2 give no rate.
        g_liveStats = {2, 11, 4, 1, 0.2, 0, 0, 0};
        s.onHeartbeatTick();
        QCOMPARE(s.liveTokPerSec, 5.0);
        QCOMPARE(s.liveVmRssMb, 1234.4);
        QTRY_VERIFY(!s.spoolReadInFlight);

        // The center-tap run writes no spool: none is read.
        g_liveStats = {2, 12, 12, 6, 4.0, 0, 0, 100};
        s.onHeartbeatTick();
        QVERIFY(!s.spoolReadInFlight);
        QVERIFY(s.heartbeatStatus.startsWith(u"\u26a1 Phantom 6-CH Center-Tap \u2022 12 toks (72 ch-toks)"_s));

        // gen_done stops it; ticks after that read nothing.
        h.fakes.worker->sendTurnEvent(reply(u"gen_done"_s, {{u"fullText"_s, u"The answer grows"_s}}));
        QVERIFY(!s.heartbeatTimer && s.heartbeatStatus.isEmpty());
        const int calls = g_liveStatsCalls;
        s.onHeartbeatTick();
        QCOMPARE(g_liveStatsCalls, calls);
    }

    // A spool read that started in one turn and finishes in the next shows
    // nothing: the file still holds the earlier answer.
    void aSpoolReadOutlivingItsTurnIsDropped()
    {
        QTemporaryDir dir;
        const QString spool = dir.filePath(u"spool.tmp"_s);
        QFile file(spool);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("first answer");
        file.close();
        ChatHarness h(true, spool);
        CorvaneMainShellState &s = *h.state;
        h.send(u"first"_s);
        h.fakes.worker->sendTurnEvent(reply(u"stage12_done"_s, {{u"stage1Ms"_s, 0.1}}));

        // Hold the read in the pool until the next turn runs.
        QThreadPool *pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        pool->setMaxThreadCount(1);
        QSemaphore gate;
        pool->start([&gate] { gate.acquire(); });
        g_liveStats = {2, 10, 4, 1, 2.0, 0, 0, 0};
        s.onHeartbeatTick();
        QVERIFY(s.spoolReadInFlight);

        h.fakes.worker->sendTurnEvent(reply(u"gen_done"_s, {{u"fullText"_s, u"first answer"_s}}));
        h.send(u"second"_s);
        QVERIFY(s.generating && s.messages.last().text.isEmpty());
        gate.release();
        // The flag is cleared by the read's continuation on this thread, so
        // once it is clear the continuation has run to its end.
        QTRY_VERIFY(!s.spoolReadInFlight);
        pool->waitForDone();
        pool->setMaxThreadCount(threads);
        QVERIFY2(s.messages.last().text.isEmpty(), qPrintable(s.messages.last().text.toString()));
        QCOMPARE(s.messages[1].text.toString(), u"first answer"_s);
    }

    // Whatever stands at the spool path, a heartbeat read ends and shows
    // nothing unless it is a regular file of sane size: a pipe must not hang
    // the read, endless or huge bytes must not fill the memory.
    void aSpoolThatIsNoPlainFileShowsNothing_data()
    {
        QTest::addColumn<int>("form");
        QTest::newRow("named pipe") << int(PlantedPath::Fifo);
        QTest::newRow("link to /dev/zero") << int(PlantedPath::LinkToDevZero);
        QTest::newRow("folder") << int(PlantedPath::Folder);
        QTest::newRow("sparse file of 128 MiB") << int(PlantedPath::SparseFile);
    }

    void aSpoolThatIsNoPlainFileShowsNothing()
    {
        QFETCH(int, form);
        QTemporaryDir dir;
        const QString spool = dir.filePath(u"spool.tmp"_s);
        QVERIFY(plantPath(PlantedPath(form), spool, {}, 128ll * 1024 * 1024, "an answer"));
        ChatHarness h(true, spool);
        CorvaneMainShellState &s = *h.state;
        h.send(u"q"_s);
        h.fakes.worker->sendTurnEvent(reply(u"stage12_done"_s, {{u"stage1Ms"_s, 0.1}}));
        g_liveStats = {2, 10, 4, 1, 2.0, 0, 0, 0};
        s.onHeartbeatTick();
        QTRY_VERIFY(!s.spoolReadInFlight);
        QVERIFY2(s.messages.last().text.isEmpty(), qPrintable(s.messages.last().text.toString().left(40)));
    }

    // The spool holds the last burst's answer until the next burst: a
    // streamed turn after it shows its own text only, at every tick.
    void aStreamedTurnAfterABurstShowsOnlyItsOwnText()
    {
        QTemporaryDir dir;
        const QString spool = dir.filePath(u"spool.tmp"_s);
        ChatHarness h(true, spool);
        CorvaneMainShellState &s = *h.state;
        h.send(u"Once upon a time"_s);
        h.fakes.worker->sendTurnEvent(reply(u"stage12_done"_s, {{u"stage1Ms"_s, 0.1}}));
        QFile file(spool);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("to the swing. He was so excited");
        file.close();
        g_liveStats = {2, 10, 10, 1, 2.0, 0, 0, 100};
        s.onHeartbeatTick();
        QTRY_COMPARE(s.messages.last().text.toString(), u"to the swing. He was so excited"_s);
        h.fakes.worker->sendTurnEvent(reply(u"gen_done"_s, {{u"fullText"_s, u"to the swing. He was so excited"_s}}));

        s.streamTokens = true;
        h.send(u"Tell me a story about a dragon."_s);
        h.fakes.worker->sendTurnEvent(reply(u"stage12_done"_s, {{u"stage1Ms"_s, 0.1}}));
        h.fakes.worker->sendTurnEvent(reply(u"prefill_done"_s, {{u"promptTokens"_s, 12}}));
        h.fakes.worker->sendTurnEvent(reply(u"token_update"_s, {{u"fullText"_s, u"A dragon"_s}, {u"genTokens"_s, 2}}));
        for (int tick = 0; tick < 3; ++tick)
        {
            g_liveStats = {2, 2.0 + tick, 2.0 + tick, 1, 2.0 + tick, 0, 0, 100};
            s.onHeartbeatTick();
            QVERIFY(!s.spoolReadInFlight);
            QTest::qWait(20); // a read's continuation would land now
            QCOMPARE(s.messages.last().text.toString(), u"A dragon"_s);
        }
        h.fakes.worker->sendTurnEvent(reply(u"token_update"_s, {{u"fullText"_s, u"A dragon flew"_s}, {u"genTokens"_s, 3}}));
        QCOMPARE(s.messages.last().text.toString(), u"A dragon flew"_s);
        QCOMPARE(s.messages[1].text.toString(), u"to the swing. He was so excited"_s);
    }

    void spoolTextKeepsAThinkBlockInFront()
    {
        ChatHarness h;
        CorvaneMainShellState &s = *h.state;
        h.send(u"q"_s);
        h.fakes.worker->sendTurnEvent(
            reply(u"token_update"_s, {{u"fullText"_s, u"<think>plan</think>\n\nfirst draft"_s}}));
        s.showSpoolText(QByteArrayLiteral("  second draft  "));
        QCOMPARE(s.messages.last().text.toString(), u"<think>plan</think>\n\nsecond draft"_s);
    }

    // The turn that loads the engine (a multi-leg turn mounting its model,
    // the first prompt after start) begins before there is an engine to
    // watch: its ticks try again, and the progress shows once it runs.
    void heartbeatBindsOnceTheEngineRuns()
    {
        ChatHarness h(false);
        CorvaneMainShellState &s = *h.state;
        h.send(u"q"_s);
        QCOMPARE(h.bindAttempts, 1);
        QVERIFY(s.heartbeatTimer && s.heartbeatTimer->isActive());
        h.fakes.worker->sendTurnEvent(reply(u"token_update"_s, {{u"fullText"_s, u"<think>mounting</think>\n\n"_s},
                                                               {u"turnWallSec"_s, 0.6}}));
        s.onHeartbeatTick();
        QCOMPARE(h.bindAttempts, 2);
        QVERIFY(s.heartbeatStatus.isEmpty());

        h.bindSucceeds = true;
        g_liveStats = {2, 12, 12, 6, 48.0, 0, 0, 300};
        s.onHeartbeatTick();
        QCOMPARE(h.bindAttempts, 3);
        QVERIFY(s.heartbeatStatus.startsWith(u"\u26a1 Phantom 6-CH Center-Tap \u2022 12 toks"_s));
        QCOMPARE(s.liveTokPerSec, 0.25);
        // The Turn gauge runs with the turn's own seconds.
        QCOMPARE(s.liveTurnWallSec, 48.0);
        h.fakes.worker->sendTurnEvent(reply(u"gen_done"_s, {{u"fullText"_s, u"a"_s}}));

        // Once bound, the binding stays for the shell's life.
        h.send(u"again"_s);
        s.onHeartbeatTick();
        QCOMPARE(h.bindAttempts, 3);
        // Before this turn's first reply the seconds may be the last turn's.
        g_liveStats = {2, 12, 12, 1, 400.0, 0, 0, 300};
        s.onHeartbeatTick();
        QCOMPARE(s.liveTurnWallSec, 0.0);
    }
};

QTEST_MAIN(TestChatTurns)
#include "testchatturns.moc"
