// The spikes tab's runs and report, and the rig scan, on a shell state whose
// spike library is the fake.
#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include "common/errorhooks.h"
#include "shell/spikes/rigscan.h"
#include "shell/spikes/spikereport.h"
#include "shell/spikes/spiketab.h"
#include "spikeshellfixture.h"

namespace
{
    // Upper limit for the waits in this file; a passing wait ends as soon as its condition holds.
    constexpr int kWaitMs = 5000;

    // A complete record for the report tests. Several values end in a half, such as 88.25, 12.5
    // and 1234.5, so the golden text also pins how the report rounds.
    Biomimetic96bResult sampleCascade()
    {
        Biomimetic96bResult r;
        r.odirectActive = true;
        r.guardHeld = true;
        r.streamedMb = 480.4;
        r.rssBeforeMb = 100.0;
        r.rssAfterMb = 112.5;
        r.swarmMbPerSec = 2048.0;
        r.voiceMbPerSec = 3072.5;
        r.gops = 345.67;
        r.overlapFromMs = 120.0;
        r.overlapToMs = 60.0;
        r.overlapSpeedup = 2.0;
        r.stage1TokPerSec = 88.25;
        r.stage1LockMs = 12.5;
        r.stage2Ms = 1234.5;
        r.stage3TokPerSec = 45.25;
        r.stage3ContendedTokPerSec = 9.0;
        r.stage3Speedup = 5.03;
        r.firstTokenMs = 2500.0;
        return r;
    }

    // A made-up device, so that the expected text does not depend on the machine the test runs on.
    const ReportDevice kDevice {QStringLiteral("Dev"), QStringLiteral("Soc"), QStringLiteral("14")};
}

// Drives the tab and the rig scan through a shell state that is built anew in each test. Runs end
// on the event loop, so the tests wait with the QTRY macros and use fake_pingpong_meet to hold a
// run where its middle has to be looked at.
class TestSpikeShell final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        ErrorHooks::resetForTesting();
        fake_pingpong_reset();
    }

    // The drift is after minus before, always with a sign, even for zero. 3.125 - 1.0 = 2.125
    // becomes +2.13: halves go away from zero, whereas printf would usually give +2.12 for this
    // exactly stored value.
    void driftTable()
    {
        struct Row
        {
            double before;
            double after;
            const char *text;
        };
        const Row table[] = {
            {10.0, 10.0, "+0.00"}, {0.0, -1.234, "-1.23"}, {1.0, 3.125, "+2.13"}, {5.0, 4.75, "-0.25"},
        };
        for (const Row &row : table)
            QCOMPARE(driftText(row.before, row.after), QLatin1String(row.text));
    }

    // Compares the whole report, so a change to any label, space or line break shows up here.
    void cascadeReportGolden()
    {
        // Worked values: 2048.0 / 1024 = 2.00 GB/s, 3072.5 / 1024 = 3.00 GB/s, 112.5 - 100.0 =
        // +12.50 MB and 2500 ms = 2.50s. The halves go up: 88.25 to 88.3, 12.5 to 13 and 1234.5 to
        // 1235.
        const QString expected = QStringLiteral(
            "=== CORVANE 96B BIOMIMETIC CASCADE (2x8B + 4x10B + 2x20B) REPORT ===\n"
            "Device            : Dev (Soc) 14\n"
            "8-FD O_DIRECT     : ACTIVE (8 Asymmetric Cold Files) | Guard: 0.00% BLEED\n"
            "Cold Asymmetric   : 2x40MB (8B) + 4x50MB (10B) + 2x100MB (20B) = 480MB Cold | Streamed: 480 MB\n"
            "8-File Asym QD=8  : 2048.0 MB/s (2.00 GB/s)\n"
            "Uncontested 20B   : 3072.5 MB/s (3.00 GB/s Dedicated 8-FD Highway!)\n"
            "VmRSS Drift       : +12.50 MB (100.0 -> 112.5 MB)\n"
            "8-Core Oryon      : 345.7 GOPS | Overlap: 2.00x (120.0 -> 60.0 ms)\n"
            "Stage 1 (2x8B)    : 88.3 tok/s Instant Reflex | 13 ms Polarity/NOT Lock\n"
            "Stage 2 (4x10B)   : 1235 ms Cortical 20-Glyph Steno Burst -> Steps Off Bus!\n"
            "Stage 3 (1x20B)   : 45.3 tok/s Uncontested 20B Voice [5.0x faster than 9.0 tok/s contended!]\n"
            "Total Deliberation: 2.50s to First 20B Prefrontal Voice Token across 96B!\n");
        QCOMPARE(bio96bReportText(sampleCascade(), 50, kDevice), expected);

        Biomimetic96bResult failing = sampleCascade();
        // Both flags share one line of the report. The line breaks in the searched text make sure
        // nothing else stands on it.
        failing.odirectActive = failing.guardHeld = false;
        QVERIFY(bio96bReportText(failing, 50, kDevice)
                    .contains(QStringLiteral("\n8-FD O_DIRECT     : BUFFERED | Guard: FAIL\n")));
    }

    // The profile is the size of a 10B file; an 8B file has 0.8 times and a 20B file twice that
    // size. For 30 this is 2x24 + 4x30 + 2x60 = 288 MB.
    void cascadeReportColdSizes_data()
    {
        QTest::addColumn<int>("profile");
        QTest::addColumn<QString>("line");
        QTest::newRow("30") << 30 << "2x24MB (8B) + 4x30MB (10B) + 2x60MB (20B) = 288MB Cold";
        QTest::newRow("50") << 50 << "2x40MB (8B) + 4x50MB (10B) + 2x100MB (20B) = 480MB Cold";
        QTest::newRow("70") << 70 << "2x56MB (8B) + 4x70MB (10B) + 2x140MB (20B) = 672MB Cold";
    }

    void cascadeReportColdSizes()
    {
        QFETCH(int, profile);
        QFETCH(QString, line);
        const QStringList lines = bio96bReportText(sampleCascade(), profile, kDevice).split(QLatin1Char('\n'));
        // Has to come before the access to lines[3], which needs at least four lines.
        QCOMPARE(lines.size(), 13); // twelve lines, each ended by a line break
        // Only the start is compared, since the streamed amount follows on the same line and does
        // not depend on the profile.
        QVERIFY2(lines[3].startsWith(QStringLiteral("Cold Asymmetric   : ") + line), qPrintable(lines[3]));
    }

    // The record does not say which profile it was measured with. The report takes the state's
    // current choice, so it says 672MB although the sample streamed about 480.
    void copyingUsesTheCurrentColdChoice()
    {
        SpikeShell shell;
        // Attached before the copy, because a spy records only what is emitted after it was made.
        QSignalSpy notices(shell.state.get(), &CorvaneMainShellState::noticeRequested);
        shell.state->bioColdProfile = 70;
        SpikeTab::copyBio96bReport(*shell.state, sampleCascade());
        QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("= 672MB Cold")));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices[0][0].toString(), QStringLiteral("96B Biomimetic Cascade report copied!"));
        QCOMPARE(notices[0][1].toInt(), 2000);
    }

    // Mode and export index are the same here: modes 0 to 3 make calls 0 to 3. Each run ends
    // before the next one starts, which keeps the recorded calls in that order.
    void eachModeRunsItsExportWithTheStateValues()
    {
        SpikeShell shell;
        CorvaneMainShellState &state = *shell.state;
        state.bioColdProfile = 30;
        for (int mode : {0, 1, 2, 3})
        {
            state.spikeMode = mode;
            SpikeTab::executeSpike(state);
            // The wait has to turn the event loop, because the running flag is cleared there.
            QTRY_VERIFY_WITH_TIMEOUT(!state.spikeRunning, kWaitMs);
        }
        QCOMPARE(fake_pingpong_call_count(), 4);
        FakePingPongCall calls[4];
        for (int i = 0; i < 4; ++i)
            fake_pingpong_call(i, &calls[i]);
        QCOMPARE(calls[0].number, 30u);
        // The last of the eight glyphs is compared, so a list that was cut short would not match.
        QCOMPARE(calls[0].glyphs[7], quint32(state.bioGlyphs8[7]));
        QCOMPARE(calls[1].glyphs[0], quint32(state.octaGlyphs8[0]));
        // The state starts with the first preset selected, for the quad as well as the dual run.
        QCOMPARE(calls[2].glyphs[3], quint32(state.quadPresets.first().glyphs[3]));
        QCOMPARE(calls[3].number, 64u);
        QCOMPARE(calls[3].firstGlyph, quint32(state.presets.first().firstGlyph));
        QCOMPARE(calls[3].secondGlyph, quint32(state.presets.first().secondGlyph));
        QCOMPARE(QString::fromUtf8(calls[3].folder), state.benchmarkFolder());
        // Each mode fills a result of its own, and the later runs leave the earlier ones in place.
        QVERIFY(state.bioResult && state.octaResult && state.quadResult && state.dualResult);
        QVERIFY(!state.spikeError);
    }

    // The first run gives a good result, the second returns code 3 with other numbers. The tab has
    // to show the error and keep the first result.
    void aReturnCodeKeepsTheEarlierGrid()
    {
        SpikeShell shell;
        CorvaneMainShellState &state = *shell.state;
        state.spikeMode = 2;
        // The sixth value is slot 5, the read speed of the quad record.
        scriptSlots(0, {0, 0, 0, 0, 0, 1234.0});
        SpikeTab::executeSpike(state);
        QTRY_VERIFY_WITH_TIMEOUT(!state.spikeRunning, kWaitMs);
        QVERIFY(state.quadResult);
        const auto earlier = state.quadResult;

        scriptSlots(3, {0, 0, 0, 0, 0, 99.0});
        state.spikeError = QStringLiteral("older error");
        // Just one run is started, so waiting for two keeps it inside until the limit is lifted.
        // The running flag and the cleared error can then be checked without a race.
        fake_pingpong_meet(2); // holds the run inside the library
        SpikeTab::executeSpike(state);
        QVERIFY(state.spikeRunning);
        QVERIFY(!state.spikeError); // a new run clears the old error
        // Waits until the second run has reached the library before letting it go on.
        QTRY_COMPARE_WITH_TIMEOUT(fake_pingpong_call_count(), 2, kWaitMs);
        fake_pingpong_meet(0);
        QTRY_VERIFY_WITH_TIMEOUT(!state.spikeRunning, kWaitMs);
        QCOMPARE(state.spikeError.value_or(QString()), QStringLiteral("Quad 4x20B returned code 3"));
        QCOMPARE(state.quadResult, earlier);
        // The 99.0 of the failed run must not show up.
        QCOMPARE(state.quadResult->interleavedReadMbPerSec, 1234.0);
    }

    // A library that cannot be loaded ends the run like any other: the flag is cleared, the error
    // names the path and no result is stored.
    void aMissingLibraryShowsItsErrorAndEndsTheRun()
    {
        SpikeShell shell(kMissingSpikeLibrary);
        CorvaneMainShellState &state = *shell.state;
        SpikeTab::executeSpike(state);
        QTRY_VERIFY_WITH_TIMEOUT(!state.spikeRunning, kWaitMs);
        QVERIFY(state.spikeError);
        QVERIFY2(state.spikeError->contains(kMissingSpikeLibrary), qPrintable(*state.spikeError));
        QVERIFY(!state.bioResult);
    }

    // The state is torn down while the run is still in the library. The result that comes later
    // must not be written into it.
    void aRunThatEndsAfterTheViewWentTouchesNothing()
    {
        SpikeShell shell;
        CorvaneMainShellState &state = *shell.state;
        state.spikeMode = 3;
        fake_pingpong_meet(2); // holds the run inside the library
        SpikeTab::executeSpike(state);
        state.teardown();
        QTRY_COMPARE_WITH_TIMEOUT(fake_pingpong_call_count(), 1, kWaitMs);
        fake_pingpong_meet(0);
        // There is no condition to wait for, because the right outcome is that nothing changes.
        // The pause turns the event loop, so a result delivered by mistake would arrive before the
        // checks.
        QTest::qWait(200);
        // The flag staying set is the proof that the end of the run was not applied.
        QVERIFY(state.spikeRunning);
        QVERIFY(!state.dualResult);
    }

    // Slots 0, 1, 5 and 6 give the flag, threads, disk speed and GOPS. Values of 0 or below are
    // replaced one by one, by 1850, 120 and 8 threads, while the flag is kept as read. A run that
    // fails uses 1600 and 95 and reports unbuffered as true; in the last row even the written 5000
    // is dropped.
    void rigScanResultsAndFallbacks_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QList<double>>("outputs");
        QTest::addColumn<double>("disk");
        QTest::addColumn<double>("gops");
        QTest::addColumn<qint64>("threads");
        QTest::addColumn<bool>("unbuffered");
        QTest::addColumn<QString>("status");
        const QString fake = QStringLiteral(FAKE_PINGPONG_PATH);
        QTest::newRow("measured") << fake << QList<double> {1, 24, 0, 0, 0, 3210.4, 456.78} << 3210.4 << 456.78
                                  << qint64(24) << true
                                  << "Rig Scan Complete: 3210 MB/s Unbuffered I/O \u2022 456.8 AVX2 GOPS \u2022 10.6 GB "
                                     "AI RAM Capacity";
        QTest::newRow("nothing measured") << fake << QList<double> {0, 0, 0, 0, 0, 0, -1} << 1850.0 << 120.0
                                          << qint64(8) << false
                                          << "Rig Scan Complete: 1850 MB/s Unbuffered I/O \u2022 120.0 AVX2 GOPS "
                                             "\u2022 10.6 GB AI RAM Capacity";
        QTest::newRow("no library") << kMissingSpikeLibrary << QList<double> {} << 1600.0 << 95.0 << qint64(8) << true
                                    << "Rig Scan Complete (OS Telemetry Active)";
        QTest::newRow("thread count not finite")
            << fake << QList<double> {1, qQNaN(), 0, 0, 0, 5000} << 1600.0 << 95.0 << qint64(8) << true
            << "Rig Scan Complete (OS Telemetry Active)";
    }

    // Starts a scan, looks at the state while the run is held, then lets it end and compares the
    // outcome with the row.
    void rigScanResultsAndFallbacks()
    {
        QFETCH(QString, library);
        QFETCH(QList<double>, outputs);
        SpikeShell shell(library);
        CorvaneMainShellState &state = *shell.state;
        scriptSlots(0, {outputs.begin(), outputs.end()});
        // Building the shell already logged a refresh; without clearing it the list below would
        // hold two entries.
        shell.fakes.log.calls.clear();

        fake_pingpong_meet(2); // holds a run inside the library
        RigScan::runRigHardwareScan(state);
        if (library != kMissingSpikeLibrary) // a failed bind may end the scan at once
        {
            QVERIFY(state.rigScanRunning);
            QCOMPARE(state.stagingStatus,
                     QStringLiteral("Probing CPU AVX2 Silicon + Unbuffered O_DIRECT NVMe/SSD Bus..."));
        }
        // The refresh is logged before the run is let go, so it does not wait for the measurement.
        QCOMPARE(shell.fakes.log.calls, QStringList {QStringLiteral("parts.refreshDeviceAndStorage")});
        fake_pingpong_meet(0);
        QTRY_VERIFY_WITH_TIMEOUT(!state.rigScanRunning, kWaitMs);

        QVERIFY(state.rigScanDone);
        // QTEST compares with the column of that name in the current row, so the types have to
        // match the declared ones.
        QTEST(state.rigDiskMbPerSec, "disk");
        QTEST(state.rigAvx2Gops, "gops");
        QTEST(state.cpuThreads, "threads");
        QTEST(state.rigUnbufferedIo, "unbuffered");
        QTEST(state.stagingStatus, "status");
    }

    // While the first scan is held in the library, a second press must neither start another run
    // nor refresh the device data again.
    void aSecondScanPressIsIgnored()
    {
        SpikeShell shell;
        CorvaneMainShellState &state = *shell.state;
        fake_pingpong_meet(2); // holds the first run inside the library
        RigScan::runRigHardwareScan(state);
        RigScan::runRigHardwareScan(state);
        QTRY_COMPARE_WITH_TIMEOUT(fake_pingpong_call_count(), 1, kWaitMs);
        fake_pingpong_meet(0);
        QTRY_VERIFY_WITH_TIMEOUT(!state.rigScanRunning, 8000);
        // Checked again after the scan has ended, because a queued second run would enter the
        // library only then.
        QCOMPARE(fake_pingpong_call_count(), 1);
        QCOMPARE(shell.fakes.log.calls.count(QStringLiteral("parts.refreshDeviceAndStorage")), 2); // start-up + scan
        FakePingPongCall call {};
        fake_pingpong_call(0, &call);
        // The scan passes 32, where the dual mode of the tab passes 64.
        QCOMPARE(call.number, 32u);
    }
};

// The copy test uses the clipboard, which needs a QGuiApplication at least, so the guiless main
// would not do.
QTEST_MAIN(TestSpikeShell)
#include "testspikeshell.moc"
