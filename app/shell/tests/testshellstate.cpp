/*
 * Drives the shell state without a window, on fake services that write their calls into one shared
 * log. The tests compare that log with exact lists, so they check the order of start-up and
 * teardown steps as well as their effects. Hooks on the fakes run in the middle of a call and look
 * at the state at that moment, which the log alone could not show. Most tests build the fakes
 * first and the state after them, since the state uses the fakes until it is destroyed.
 */
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include "common/errorhooks.h"
#include "shell/state/corvanemainshellstate.h"
#include "mock/fakeservices.h"

namespace
{
    // A download request that only records being closed by force.
    class FakeDownloadReply final : public QNetworkReply
    {
    public:
        // Keeps references to the log and the state, so both must outlive the reply; the test
        // declares it after them for that reason.
        FakeDownloadReply(CallLog &log, const CorvaneMainShellState &state)
            : m_log(log)
            , m_state(state)
        {
            // QNetworkReply leaves opening to its subclass; until then the device does not count
            // as readable.
            open(QIODevice::ReadOnly);
        }

        // Reads the paused flag at the moment of the call, so the log entry tells whether the flag
        // was set before the abort or after it.
        void abort() override
        {
            m_log.add(m_state.downloadPaused ? QStringLiteral("download.abort(paused)")
                                             : QStringLiteral("download.abort"));
        }

    protected:
        // The base class demands this method; -1 tells a reader that there is nothing to read.
        qint64 readData(char *, qint64) override { return -1; }

    private:
        CallLog &m_log;
        const CorvaneMainShellState &m_state;
    };
}

class TestShellState final : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs this before each test. ErrorHooks is set through static calls and so outlasts a
    // single test, and some sinks below capture local lists that are gone once their test returns.
    void init()
    {
        ErrorHooks::resetForTesting();
    }

    // The texts and figures the screen shows before any device reading are
    // fixed start-up texts, checked as they stand.
    void constructorSetsTheDefaults()
    {
        FakeServices fakes;
        CorvaneMainShellState state(fakes.services());

        QCOMPARE(state.tabIndex, 1);
        QCOMPARE(state.deviceModel, QStringLiteral("Windows x64 Workstation"));
        QCOMPARE(state.socModel, QStringLiteral("x86_64 AVX2 Processor"));
        QCOMPARE(state.gpuModel, QStringLiteral("DirectX 12 GPU"));
        QCOMPARE(state.cpuThreads, 8);
        QCOMPARE(state.hostRamReserveGb, 3.5);
        QCOMPARE(state.stagingStatus, QStringLiteral("Sovereign Pre-Desktop Staging Shell Ready"));
        QCOMPARE(state.downloadEtaText, QStringLiteral("--:--"));
        QCOMPARE(state.notepadStatus, QStringLiteral("Idle (TTS Unbound)"));
        QVERIFY(state.ringStatus.isEmpty()); // ready: RingLedger::statusText names the ledger file
        QCOMPARE(state.odirectMode, 2);
        QCOMPARE(state.routeGear, 1);
        QCOMPARE(state.activeChannels, 1);
        QCOMPARE(state.bioColdProfile, 50);
        QCOMPARE(state.ringSelectedRound, 1);
        QCOMPARE(state.ringSelectedPod, 1);
        QVERIFY(state.rigUnbufferedIo && state.relayMode && state.flightDeckAutoRoute && state.hubExpanded);
        QVERIFY(state.autoRoute && state.voiceOn && !state.streamTokens);
        QVERIFY(state.pluginFilesPdf && state.pluginIntents && state.pluginHtmlPreview);
        QVERIFY(!state.generating && !state.modelLoading && !state.adbCommandId);
        QVERIFY(!state.sandboxDir && !state.loadedModel && !state.statusBanner && !state.downloadingId);
        QVERIFY(state.apiTurnChain.isFinished());
        QVERIFY(state.promptInput && state.promptInput->isEmpty());
        QVERIFY(state.loadPathInput && state.loadPathInput->isEmpty());
        QVERIFY(state.promptFocus && !state.promptFocus->hasFocus());
        QVERIFY(state.personas.isEmpty()); // filled at start-up
        // Both timers are still null here: the ring timer comes with start(), as the next test
        // shows.
        QVERIFY(!state.ringTimer && !state.heartbeatTimer);
        // With no sandbox folder set, the models path falls back to the system's temp folder.
        QCOMPARE(state.modelsDirPath(), QDir::tempPath() + QStringLiteral("/models"));

        // Created by the constructor, but not started.
        QVERIFY(fakes.worker);
        QVERIFY(!fakes.worker->isStarted());
        // Building the state must not call into the services; the first logged calls belong to
        // start().
        QVERIFY(fakes.log.calls.isEmpty());
    }

    void startUpRunsItsStepsInOrder()
    {
        FakeServices fakes;
        CorvaneMainShellState state(fakes.services());
        // Stays -1 if the hook never fires, so the comparison with 4 below also proves that the
        // step ran.
        int personasAtSubscribe = -1;
        // Runs inside the first call to the parts, which comes right after the worker
        // subscription, and counts the personas present at that point.
        fakes.parts->onCall = [&](const QString &call) {
            if (call == QStringLiteral("parts.loadBundledSwitchRomHeader"))
                personasAtSubscribe = static_cast<int>(state.personas.size());
        };

        state.start();

        // The whole log is compared, so an extra, missing or moved step fails. No event loop runs
        // in this test, so a timer tick cannot add an entry.
        QCOMPARE(fakes.log.calls, (QStringList{
                                      "worker.subscribe",
                                      "parts.loadBundledSwitchRomHeader",
                                      "parts.refreshDeviceAndStorage",
                                      "parts.startAdbBridgePoller",
                                      "parts.startUsbBridgeServer",
                                      "parts.loadRing60Ledger",
                                  }));
        QCOMPARE(personasAtSubscribe, 4); // presets exist before the parts run
        QCOMPARE(state.personas.size(), 4);
        QCOMPARE(state.octaGlyphs8.size(), 8);
        QVERIFY(state.isShown());
        QVERIFY(state.ringTimer && state.ringTimer->isActive());
        QCOMPARE(state.ringTimer->interval(), 4000);
        // Subscribing to the worker's events must not start the worker.
        QVERIFY(!fakes.worker->isStarted());
        QCOMPARE(fakes.channelsCreated, 0); // the channel waits for its first use

        // The focus listener redraws on every focus change.
        QSignalSpy changed(&state, &CorvaneMainShellState::changed);
        // The spy was made after start(), so it counts these two focus changes and none of the
        // redraws of start-up.
        state.promptFocus->setHasFocus(true);
        state.promptFocus->setHasFocus(false);
        QCOMPARE(changed.count(), 2);

        // A second start does nothing.
        state.start();
        // Still the six calls of the first start.
        QCOMPARE(fakes.log.calls.size(), 6);
    }

    void aFailingStepIsRecordedAndTheNextStillRuns()
    {
        QStringList events;
        // The sink replaces the real recording and keeps the event names. It writes to a local
        // list, so that list has to live as long as the sink can be called.
        ErrorHooks::setRecordSinkForTesting(
            [&](const QString &event, const DiagnosticFields &, const QString &) { events << event; });
        // Records are held back until a folder is known, as sandboxFolderReachesTheErrorHooks
        // shows, so without this line the event would not reach the sink.
        ErrorHooks::setSandboxDir(QStringLiteral("/sandbox"));

        FakeServices fakes;
        CorvaneMainShellState state(fakes.services());
        // Throws in the middle of start-up, at the second of the five calls to the parts.
        fakes.parts->onCall = [](const QString &call) {
            if (call == QStringLiteral("parts.refreshDeviceAndStorage"))
                throw std::runtime_error("host went away");
        };
        state.start();

        QCOMPARE(events, QStringList{QStringLiteral("ZONE_CRASH")});
        // The USB server comes two steps after the failing one, and the ring timer is running too,
        // so the exception stopped its own step and nothing after it. One event for one failure is
        // expected above.
        QVERIFY(fakes.log.calls.contains(QStringLiteral("parts.startUsbBridgeServer")));
        QVERIFY(state.ringTimer && state.ringTimer->isActive());
    }

    void ringTimerReloadsUntilTenRounds()
    {
        FakeServices fakes;
        CorvaneMainShellState state(fakes.services());
        state.start();
        // Drops the start-up calls, so that what follows is the work of the ticks alone.
        fakes.log.calls.clear();

        // The boundary is tested from both sides: 9 rounds done still reload the ledger, 10 do
        // not. The tick is called directly, with no wait for the timer's 4 seconds.
        state.ringRoundsDone = 9;
        state.onRingTimerTick();
        QCOMPARE(fakes.log.calls, QStringList{QStringLiteral("parts.loadRing60Ledger")});

        state.ringRoundsDone = 10;
        state.onRingTimerTick();
        QCOMPARE(fakes.log.calls.size(), 1);
        QVERIFY(state.ringTimer->isActive()); // keeps ticking until the teardown

        state.teardown();
        fakes.log.calls.clear();
        // Zero rounds would call for a reload, so the empty log shows that the teardown alone
        // stops it.
        state.ringRoundsDone = 0;
        state.onRingTimerTick();
        QVERIFY(fakes.log.calls.isEmpty());
    }

    void teardownRunsInOrder()
    {
        FakeServices fakes;
        CorvaneMainShellState state(fakes.services());
        state.start();
        // These timers and the download are put in place by hand, to give the teardown something
        // to stop. The intervals do not matter, as no event loop runs here.
        state.notepadTimer = new QTimer(&state);
        state.notepadTimer->start(60000);
        state.adbPollTimer = new QTimer(&state);
        state.adbPollTimer->start(500);
        FakeDownloadReply download(fakes.log, state);
        state.downloadClient = &download;
        state.heartbeatTimer = new QTimer(&state);
        state.heartbeatTimer->start(2000);
        state.heartbeatStatus = QStringLiteral("running");
        bool heartbeatGoneAtDispose = false;
        // Checks from inside the dispose call that the heartbeat timer and its status are already
        // gone, an order the log does not show.
        fakes.worker->onDispose = [&] { heartbeatGoneAtDispose = !state.heartbeatTimer && state.heartbeatStatus.isEmpty(); };
        fakes.log.calls.clear();

        state.teardown();

        // The suffix "(paused)" proves that downloadPaused was set before the abort. The worker is
        // unsubscribed before it is disposed.
        QCOMPARE(fakes.log.calls, (QStringList{
                                      "download.abort(paused)",
                                      "parts.stopUsbBridgeServer",
                                      "worker.unsubscribe",
                                      "worker.dispose",
                                  }));
        QVERIFY(heartbeatGoneAtDispose);
        QVERIFY(!state.notepadTimer && !state.adbPollTimer && !state.ringTimer);
        QVERIFY(state.downloadPaused);
        QVERIFY(!state.promptInput && !state.promptFocus && !state.loadPathInput && !state.transcriptScroll);
        QVERIFY(!state.isShown());

        // Nothing runs twice, and no unload was sent.
        state.teardown();
        QCOMPARE(fakes.log.calls.size(), 4);
        QVERIFY(!fakes.log.calls.contains(QStringLiteral("worker.unloadModel")));
    }

    void teardownWithNothingStartedStartsNoWorker()
    {
        FakeServices fakes;
        {
            // The inner block destroys the state before the log is compared, so the list covers
            // the teardown and the destructor together: each step appears once. There is no
            // unsubscribe, as start() never subscribed.
            CorvaneMainShellState state(fakes.services());
            state.teardown();
            QVERIFY(!fakes.worker->isStarted());
        }
        QCOMPARE(fakes.log.calls, (QStringList{"parts.stopUsbBridgeServer", "worker.dispose"}));
    }

    void workerEventsReachTheShellOnlyWhileShown()
    {
        FakeServices fakes;
        CorvaneMainShellState state(fakes.services());
        QSignalSpy notices(&state, &CorvaneMainShellState::noticeRequested);
        state.start();
        // A value other than zero, so that the reset by the event can be seen.
        state.liveHotCacheUsedMb = 12.0;
        fakes.worker->sendEvent({{QStringLiteral("type"), QStringLiteral("cache_flushed")}});
        QCOMPARE(state.liveHotCacheUsedMb, 0.0);
        QCOMPARE(notices.size(), 1);
        state.teardown();
        // After the teardown the subscription is gone; a late reply changes nothing.
        state.liveHotCacheUsedMb = 12.0;
        // The same event as before; the cache figure and the notice count must both stay as they
        // were.
        fakes.worker->sendEvent({{QStringLiteral("type"), QStringLiteral("cache_flushed")}});
        QCOMPARE(state.liveHotCacheUsedMb, 12.0);
        QCOMPARE(notices.size(), 1);
        QVERIFY(fakes.log.calls.contains(QStringLiteral("worker.unsubscribe")));
    }

    void deviceChannelIsCreatedOnFirstUseOnly()
    {
        FakeServices fakes;
        CorvaneMainShellState state(fakes.services());
        QVERIFY(!state.hasDeviceChannel());
        IDeviceChannel &first = state.deviceChannel();
        IDeviceChannel &second = state.deviceChannel();
        // Compares addresses: both calls must return the same channel, not two equal ones.
        QCOMPARE(&first, &second);
        QCOMPARE(fakes.channelsCreated, 1);
    }

    void hubListFollowsTheShellState()
    {
        FakeServices fakes;
        CorvaneMainShellState state(fakes.services());
        // With nothing downloaded or in progress and hubShowAll off, the list is empty.
        QVERIFY(state.visibleHubModels().isEmpty());

        // One model is being downloaded and another is already there; both are listed. The
        // downloading one is set first here but is expected second, so the order does not follow
        // the order of these lines.
        state.downloadingId = QStringLiteral("qwen3_8b_q3km");
        state.downloadedModels.insert(QStringLiteral("olmoe_7b_q3km"), 60000000);
        QStringList ids;
        for (const HubModelSpec &spec : state.visibleHubModels())
            ids << spec.modelId;
        QCOMPARE(ids, (QStringList{"olmoe_7b_q3km", "qwen3_8b_q3km"}));

        // Lists the other models as well, 15 in all; a change to the catalogue's size has to
        // change this number.
        state.hubShowAll = true;
        QCOMPARE(state.visibleHubModels().size(), 15);
    }

    void sandboxFolderReachesTheErrorHooks()
    {
        QStringList folders;
        ErrorHooks::setRecordSinkForTesting(
            [&](const QString &, const DiagnosticFields &, const QString &dir) { folders << dir; });
        // Reported before a state or a folder exists. The sink must get it once, later, with the
        // folder that setSandboxDir passes on, so early errors are kept and not lost.
        ErrorHooks::reportViewError(QStringLiteral("early"), QStringLiteral("widgets"));

        FakeServices fakes;
        CorvaneMainShellState state(fakes.services());
        state.setSandboxDir(QStringLiteral("/data/CorvaneOS"));
        QCOMPARE(folders, QStringList{QStringLiteral("/data/CorvaneOS")});
        QCOMPARE(state.modelsDirPath(), QStringLiteral("/data/CorvaneOS/models"));
    }
};

QTEST_MAIN(TestShellState)
#include "testshellstate.moc"
