// The telemetry report's exact text for a bare and a full shell state, and
// the tables of its computed parts.
#include <QTest>

#include "shell/report/livechatreport.h"
#include "shell/state/corvanemainshellstate.h"
#include "mock/fakeservices.h"

using namespace Qt::Literals::StringLiterals;

// The report tests set fields of a shell state built on fake services and compare the text that
// buildLiveChatReportString() returns, whole or in part. The computed pieces, such as
// burstSummary() and the two label functions, are also called directly with tables of inputs.
class TestLiveChatReport : public QObject
{
    Q_OBJECT

private slots:
    // Fixes which lines appear for an untouched state. Lines on the engine alert, the model, the
    // proxy, the scan and the last exchange are absent until their data is set.
    void minimalState()
    {
        FakeServices fakes;
        CorvaneMainShellState state(fakes.services());
        // The blank before the first line break after "Processor)" is part of the text: the
        // release name follows it and is empty here. The literals join into one string, and the _s
        // at the end applies to the whole of it.
        const QString expected = u"=== CORVANE v6.8 (3.1.0+47) TELEMETRY REPORT ===\n"
                                 "Device         : Windows x64 Workstation (x86_64 AVX2 Processor) \n"
                                 "Auto-Router    : ON (<0.5ms Cognitive Scan -> GEAR 1 \u2022 1-CH LIVE STREAM)\n"
                                 "Output Mode    : PARALLEL C++ BURST (1 Active Channels, 0 UI Preemptions) | "
                                 "Notepad TTS: DECOUPLED ON (Note #0)\n"
                                 "CH6 Reconciler : CLEAN PASS (Vesko Multi-Channel & Anti-Loop Guard)\n"
                                 "Parallel Burst : 0 toks in 0 sweeps (1.00x parallel!) | 0.00 tok/s | "
                                 "Wall Time: 0.00s\n"
                                 "UFS O_DIRECT   : 0.0 MB/s (0 MB streamed, 0 slices)\n"
                                 "Rolling Memory : 0.0% Zero-Stall (204 MB Active = 204 MB Triplet Ring + 0 MB "
                                 "Elastic Rolling)\n"
                                 "MoE Page Bloat : 0.00 MB (kernel mincore() cold expert RAM residency!)\n"
                                 "Process VmRSS  : 0.0 MB\n"_s;
        QCOMPARE(buildLiveChatReportString(state), expected);
        // Each report line ends in a line break, the last one included, so ten breaks mean ten
        // lines.
        QCOMPARE(expected.count(u'\n'), 10);
    }

    // Sets the optional parts as well, with values picked at rounding edges. Exact halves go up:
    // 812.5 gives 813, 4096.5 gives 4097, 0.125 gives 0.13 and 6.125 gives 6.13.
    void fullState()
    {
        FakeServices fakes;
        CorvaneMainShellState state(fakes.services());
        state.androidRelease = u"Linux 6.12"_s;
        state.autoRoute = false;
        state.streamTokens = true;
        state.voiceOn = false;
        state.ch6Status = 7;
        state.statusBanner = u"Decode halted (code -3)"_s;
        // The report shows only the file name of this path. The counts go in unchanged, while
        // 30.526 becomes 30.53B and 1200.4 becomes 1200 MB.
        state.loadedModel = LoadedModelInfo{.filePath = u"/m/models/qwen3-30b-a3b.gguf"_s,
                                            .modelDesc = u"Qwen3 MoE"_s,
                                            .odirectEnabled = true,
                                            .odirectActiveFds = 8,
                                            .paramsBillions = 30.526,
                                            .coldMoeExpertsMb = 15999.5,
                                            .hotBackboneMb = 1200.4,
                                            .nLayers = 48,
                                            .nExperts = 128,
                                            .nExpertUsed = 8,
                                            .loadTimeMs = 812.5};
        // Unlike the model's path, this one is expected in full, backslashes included.
        state.loadedProxy = LoadedProxyInfo{.filePath = u"D:\\CorvaneOS\\models\\qwen-0.5b.gguf"_s,
                                            .paramsBillions = 0.494};
        // Gear -1 has no name of its own and reads AUTO COGNITIVE. The value 2/3 is expected as
        // 0.66666667.
        state.stage12 = Stage12Telemetry{.stage1Ms = 0.125, .routeGear = -1, .notDetected = true,
                                         .mathSolved = true, .mathValue = 2.0 / 3.0};
        // Four channels with as many tokens as sweeps count as parallel: 60 x 4 = 240 channel
        // tokens, 240 / 60 = 4.00x, and 10.5 x 4 = 42.00 channel tokens per second.
        state.activeChannels = 4;
        state.totalSweeps = 60;
        state.liveTokPerSec = 10.5;
        state.liveTurnWallSec = 6.125;
        state.liveUfsMbPerSec = 850.25;
        state.liveUfsStreamedMb = 4096.5;
        state.liveExpertsStreamed = 1234;
        // One decimal is shown, so 99.96 reads 100.0%.
        state.liveZeroStallPct = 99.96;
        // The elastic part is what exceeds the fixed 204 MB ring: 2764.4 - 204 = 2560.4, shown as
        // 2560.
        state.liveHotCacheUsedMb = 2764.4;
        // The double nearest to 1.005 lies slightly below it, so two decimals give 1.00 and not
        // 1.01.
        state.liveMoePageBloatMb = 1.005;
        state.liveVmRssMb = 5120.04;
        state.vortexSummary = u"vortex 3/3"_s;
        state.kernelHealth = u"ok"_s;
        // The text inside the think tags goes to the plan line and the rest to the assistant line,
        // both trimmed of the blanks and breaks around them. Line breaks within the answer stay.
        ChatTurnItem answer{.role = u"assistant"_s, .text = u"<think> plan it </think>\nThe answer\nis 4."_s};
        // The burst line takes its 60 tokens from this last turn, not from a total in the state.
        answer.generatedTokens = 60;
        // Of the two user turns only the later one may appear under the last exchange, with its
        // inner line break kept.
        state.messages = {ChatTurnItem{.role = u"user"_s, .text = u"first"_s},
                          ChatTurnItem{.role = u"user"_s, .text = u"what\nis 2+2?"_s}, answer};

        const QString expected =
            u"=== CORVANE v6.8 (3.1.0+47) TELEMETRY REPORT ===\n"
            "Device         : Windows x64 Workstation (x86_64 AVX2 Processor) Linux 6.12\n"
            "Auto-Router    : MANUAL 1-CH\n"
            "Output Mode    : LIVE TOKEN STREAM | Notepad TTS: MUTED\n"
            "CH6 Reconciler : HARD FACT REPAIRED (Vesko CH6 Deterministic Override)\n"
            "Engine Alert   : Decode halted (code -3)\n"
            "Stage 3 Voice  : qwen3-30b-a3b.gguf (Qwen3 MoE)\n"
            "Parameters     : 30.53B | Layers: 48 | Experts: 128 (top-8)\n"
            "Weight Split   : 16000 MB Cold UFS MoE | 1200 MB Warm Backbone | Load: 813 ms\n"
            "8-FD Highway   : ACTIVE (8 FDs Full-Triplet QD=8 + Rolling Horizon) | Rolling Cap: 2560 MB Elastic\n"
            "Stage 2 Proxy  : D:\\CorvaneOS\\models\\qwen-0.5b.gguf (0.49B Compact Advisory)\n"
            "Stage 1 Scan   : 0.13 ms -> AUTO COGNITIVE | Exact Math: 0.66666667 | NOT Lock: LOCKED\n"
            "Parallel Burst : 60 toks (240 ch-toks) in 60 sweeps (4.00x parallel!) | 10.50 tok/s (42.00 ch-tok/s) "
            "| Wall Time: 6.13s\n"
            "UFS O_DIRECT   : 850.3 MB/s (4097 MB streamed, 1234 slices)\n"
            "Rolling Memory : 100.0% Zero-Stall (2764 MB Active = 204 MB Triplet Ring + 2560 MB Elastic Rolling)\n"
            "MoE Page Bloat : 1.00 MB (kernel mincore() cold expert RAM residency!)\n"
            "Process VmRSS  : 5120.0 MB\n"
            "Center-Tap     : vortex 3/3\n"
            "Kernel Health  : ok\n"
            "--- Last Exchange ---\n"
            "[USER]: what\nis 2+2?\n"
            "[COGNITIVE PLAN]: plan it\n"
            "[ASSISTANT]: The answer\nis 4.\n"_s;
        QCOMPARE(buildLiveChatReportString(state), expected);
    }

    // Covers an answer still inside its think block, an exchange without a user turn, and a last
    // turn that is not an answer.
    void lastExchangeEdges()
    {
        FakeServices fakes;
        CorvaneMainShellState state(fakes.services());
        state.messages = {ChatTurnItem{.role = u"assistant"_s, .text = u"<think>still going"_s}};
        // An unclosed think tag sends all the text to the plan, yet the assistant line is still
        // written, empty. The match starts at the heading, so it also proves that no user line is
        // written when there is no user turn.
        QVERIFY(buildLiveChatReportString(state).endsWith(
            u"--- Last Exchange ---\n[COGNITIVE PLAN]: still going\n[ASSISTANT]: \n"_s));
        // The burst figure is the last turn's only when that turn is an answer.
        state.messages.last().generatedTokens = 9;
        // Nine tokens in nine sweeps at the default channel count give 1.00x, with no channel
        // tokens added.
        state.totalSweeps = 9;
        QVERIFY(buildLiveChatReportString(state).contains(u"Parallel Burst : 9 toks in 9 sweeps (1.00x"_s));
        state.messages.append(ChatTurnItem{.role = u"user"_s, .text = u"q"_s});
        // The sweeps come from the state and stay at 9, while the token figure falls to 0 because
        // the last turn is now the user's.
        QVERIFY(buildLiveChatReportString(state).contains(u"Parallel Burst : 0 toks in 9 sweeps"_s));
    }

    // Each row gives the token, channel and sweep counts. The rate of 2.5 and the wall time of 1.0
    // are fixed in burstSummaries(), so the differences between rows come from the counts alone.
    void burstSummaries_data()
    {
        QTest::addColumn<qint64>("tokens");
        QTest::addColumn<qint64>("channels");
        QTest::addColumn<qint64>("sweeps");
        QTest::addColumn<QString>("expected");
        // Tokens do not exceed sweeps, so they are taken per channel: 60 x 4 = 240, 240 / 60 =
        // 4.00x, and 2.5 x 4 = 10.00.
        QTest::newRow("parallel 60/60/4")
            << qint64(60) << qint64(4) << qint64(60)
            << u"60 toks (240 ch-toks) in 60 sweeps (4.00x parallel!) | 2.50 tok/s (10.00 ch-tok/s) | Wall Time: 1.00s"_s;
        // With more tokens than sweeps the tokens are not multiplied by the channels, although
        // four are active: 120 / 60 = 2.00x.
        QTest::newRow("more tokens than sweeps")
            << qint64(120) << qint64(4) << qint64(60)
            << u"120 toks in 60 sweeps (2.00x parallel!) | 2.50 tok/s | Wall Time: 1.00s"_s;
        // One channel leaves the plain ratio, 120 / 100 = 1.20x, and no channel figures.
        QTest::newRow("fewer than 3 channels")
            << qint64(120) << qint64(1) << qint64(100)
            << u"120 toks in 100 sweeps (1.20x parallel!) | 2.50 tok/s | Wall Time: 1.00s"_s;
        // Three is the lowest channel count that multiplies: 10 x 3 = 30 tokens, 30 / 10 = 3.00x,
        // and 2.5 x 3 = 7.50.
        QTest::newRow("three channels count as parallel")
            << qint64(10) << qint64(3) << qint64(10)
            << u"10 toks (30 ch-toks) in 10 sweeps (3.00x parallel!) | 2.50 tok/s (7.50 ch-tok/s) | Wall Time: 1.00s"_s;
        // Without sweeps there is nothing to divide by, so the ratio is given as 1.00x and the
        // channel figures are left out.
        QTest::newRow("no sweeps") << qint64(5) << qint64(4) << qint64(0)
                                   << u"5 toks in 0 sweeps (1.00x parallel!) | 2.50 tok/s | Wall Time: 1.00s"_s;
    }

    // The parameters line names the GPU only when layers went to one.
    void deviceOnTheParametersLine()
    {
        FakeServices fakes;
        CorvaneMainShellState state(fakes.services());
        // The line break right after "(top-0)" is what proves that no GPU part follows.
        const QString cpuOnly = u"Parameters     : 0.00B | Layers: 6 | Experts: 0 (top-0)\n"_s;
        // A device name and a layer total are set, but no layer count on the device, and that
        // alone must keep the GPU off the line.
        state.loadedModel = LoadedModelInfo{.nLayers = 6, .device = u"Vulkan0 (llvmpipe)"_s, .deviceLayersTotal = 7};
        QVERIFY2(buildLiveChatReportString(state).contains(cpuOnly), qPrintable(buildLiveChatReportString(state)));
        // Only this field changes between the two checks. The 7/7 comes from the two device
        // counts, independent of the 6 in nLayers.
        state.loadedModel->deviceLayers = 7;
        const QString gpu = u"Parameters     : 0.00B | Layers: 6 | Experts: 0 (top-0) | GPU: Vulkan0 (llvmpipe) (7/7 layers)\n"_s;
        QVERIFY2(buildLiveChatReportString(state).contains(gpu), qPrintable(buildLiveChatReportString(state)));
    }

    // Runs once per row of burstSummaries_data(). Each QFETCH name must match a column there, in
    // type as well.
    void burstSummaries()
    {
        QFETCH(qint64, tokens);
        QFETCH(qint64, channels);
        QFETCH(qint64, sweeps);
        QFETCH(QString, expected);
        QCOMPARE(burstSummary(tokens, channels, sweeps, 2.5, 1.0), expected);
    }

    void labels()
    {
        // Numbers without a gear of their own, below the range (-1) or above it (4), fall back to
        // AUTO COGNITIVE.
        const QList<std::pair<qint64, QString>> gears = {
            {-1, u"AUTO COGNITIVE"_s},
            {0, u"GEAR 0 \u2022 CH1 HW MATH"_s},
            {2, u"GEAR 2 \u2022 2-CH OPPOSED A\u21c4B (0% FLOOD)"_s},
            {3, u"GEAR 3 \u2022 2\u00d72 COUNTER-FLOW + PFC"_s},
            {4, u"AUTO COGNITIVE"_s},
        };
        for (const auto &[gear, label] : gears)
            QCOMPARE(routeGearLabel(gear), label);
        // Status 1 means verified and 7 repaired, while -1 gives the clean pass text that an
        // untouched state shows too.
        const QList<std::pair<qint64, QString>> reconciler = {
            {-1, u"CLEAN PASS (Vesko Multi-Channel & Anti-Loop Guard)"_s},
            {1, u"HARD FACT VERIFIED (Vesko CH6 Exact Math/Polarity Match)"_s},
            {7, u"HARD FACT REPAIRED (Vesko CH6 Deterministic Override)"_s},
        };
        for (const auto &[status, label] : reconciler)
            QCOMPARE(reconcilerLabel(status), label);
    }

    // Guards the two figures of the memory line against values that would make the sum absurd.
    void rollingMemoryFigures()
    {
        FakeServices fakes;
        CorvaneMainShellState state(fakes.services());
        // NaN compares false with everything and could slip through a simple limit check. The line
        // must read as if only the 204 MB ring were in use.
        state.liveHotCacheUsedMb = std::numeric_limits<double>::quiet_NaN();
        QVERIFY(buildLiveChatReportString(state).contains(u"(204 MB Active = 204 MB Triplet Ring + 0 MB Elastic"_s));
        // Below the ring's size the active figure is shown as it is, but the elastic part stops at
        // 0 instead of reading -104.
        state.liveHotCacheUsedMb = 100.0;
        QVERIFY(buildLiveChatReportString(state).contains(u"(100 MB Active = 204 MB Triplet Ring + 0 MB Elastic"_s));
    }
};

QTEST_MAIN(TestLiveChatReport)
#include "testlivechatreport.moc"
