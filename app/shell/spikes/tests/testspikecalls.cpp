// The spike library calls against the fake library: what each export is
// passed, how its slots become records, and the failures before allocation.
#include <cmath>
#include <limits>

#include <QTest>

#include "fake/fakepingpong.h"
#include "shell/spikes/spikecalls.h"
#include "shell/spikes/spikerunerror.h"

namespace
{
    // The build passes in the paths. The calls go through a library opened by path, while the
    // fake_pingpong functions are called directly, so both must reach the same loaded copy for the
    // recorded calls to show up.
    const QString kFake = QStringLiteral(FAKE_PINGPONG_PATH);
    const QString kFakeWithoutFold8 = QStringLiteral(FAKE_PINGPONG_WITHOUT_FOLD8_PATH);
    // Just a text to hand on: no test here creates the folder.
    const QString kFolder = QStringLiteral("/tmp/spike-folder");
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

    // Returns the single recorded call. It aborts with qFatal because QVERIFY returns without a
    // value and so cannot be used in a function that has a result.
    FakePingPongCall onlyCall()
    {
        FakePingPongCall call {};
        if (fake_pingpong_call_count() != 1 || !fake_pingpong_call(0, &call))
            qFatal("expected exactly one call of the fake library, got %d", fake_pingpong_call_count());
        return call;
    }

    // Sets the return code and the leading output slots of the next runs. Slots that are not
    // listed stay at 0.0.
    void script(int rc, std::initializer_list<double> outputs)
    {
        const std::vector<double> values(outputs);
        fake_pingpong_script(rc, values.data(), int(values.size()));
    }

    // Slot i holds 100 + i.
    std::vector<double> numbered(int count)
    {
        // Every slot gets a different value, so a field read from a neighbouring slot shows up as
        // a wrong number.
        std::vector<double> values;
        for (int i = 0; i < count; ++i)
            values.push_back(100.0 + i);
        return values;
    }
}

// The functions ending in Now run the export on the calling thread and return its record. The
// runNative ones do the same as a task and hand back a future.
class TestSpikeCalls final : public QObject
{
    Q_OBJECT

private slots:
    // Clears the recorded calls and the script, so that call numbers start at 0 in each test.
    void init() { fake_pingpong_reset(); }

    // Calls each export once, then compares what the fake recorded, in call order, with one row
    // per export.
    void eachExportGetsItsArgumentsInOrder()
    {
        // Ten glyphs are more than any export takes, so the surplus has to be cut off.
        const QList<GlyphWord> ten {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        SpikeCalls::runBiomimetic96bNow(kFake, 50, ten, kFolder);
        SpikeCalls::runOcta10bSwarmNow(kFake, {11, 12}, kFolder);
        SpikeCalls::runQuad20bCouncilNow(kFake, ten, kFolder);
        // The caller names the scale third, the export takes it second.
        SpikeCalls::runSiliconSpikeNow(kFake, 0xdeadbeefu, 0x01020304u, 32, kFolder);
        QCOMPARE(fake_pingpong_call_count(), 4);

        struct Expected
        {
            int exportIndex;
            uint32_t number;
            std::vector<uint32_t> glyphs;
            int outputs;
        };
        // The columns are export, number, glyphs and output slots. The callers of exports 1 and 2
        // give no number, and 64 is passed for them. The last row has no glyph list because that
        // export takes two single glyphs, checked after the loop.
        const Expected table[] = {
            {0, 50, {1, 2, 3, 4, 5, 6, 7, 8}, 20}, // cut to eight
            {1, 64, {11, 12, 0, 0, 0, 0, 0, 0}, 20}, // padded with 0
            {2, 64, {1, 2, 3, 4}, 18},               // cut to four
            {3, 32, {}, 14},
        };
        for (int i = 0; i < 4; ++i)
        {
            FakePingPongCall call {};
            QVERIFY(fake_pingpong_call(i, &call));
            const Expected &want = table[i];
            QCOMPARE(call.exportIndex, want.exportIndex);
            QCOMPARE(call.number, want.number);
            QCOMPARE(QString::fromUtf8(call.folder), kFolder);
            QCOMPARE(call.slotsOnEntry, want.outputs); // every slot starts at 0.0
            // Runs over the expected glyphs, so four are compared for export 2 and none for export
            // 3.
            for (std::size_t g = 0; g < want.glyphs.size(); ++g)
                QCOMPARE(call.glyphs[g], want.glyphs[g]);
        }
        FakePingPongCall fold8 {};
        fake_pingpong_call(3, &fold8);
        // The two glyphs differ in every byte, so swapped arguments cannot go unnoticed.
        QCOMPARE(fold8.firstGlyph, 0xdeadbeefu);
        QCOMPARE(fold8.secondGlyph, 0x01020304u);
    }

    // The folder crosses into the library as bytes. In UTF-8 the two Japanese characters take six
    // bytes and each accented letter two, so a local encoding or a length counted in characters
    // would fail here.
    void aNonAsciiFolderIsPassedAsUtf8()
    {
        const QString folder = QStringLiteral("/tmp/Zürich-日本/\u00e9");
        SpikeCalls::runSiliconSpikeNow(kFake, 0, 0, 64, folder);
        const FakePingPongCall call = onlyCall();
        // Built with the recorded length, so that the length is checked along with the bytes.
        QCOMPARE(QByteArray(call.folder, call.folderLength), folder.toUtf8());
    }

    // One script serves all four runs: slot i holds 100 + i, so an expected 105.0 means slot 5.
    // The largest records have 20 slots, and smaller ones use the beginning.
    void slotsMapToTheirFields()
    {
        const std::vector<double> values = numbered(20);
        fake_pingpong_script(0, values.data(), 20);

        const SpikeResult dual = SpikeCalls::runSiliconSpikeNow(kFake, 0, 0, 64, kFolder);
        QCOMPARE(dual.threadCount, 101);
        QCOMPARE(dual.rssBeforeMb, 103.0);
        QCOMPARE(dual.rssAfterMb, 104.0);
        QCOMPARE(dual.diskMbPerSec, 105.0);
        QCOMPARE(dual.avx2Gops, 106.0);
        QCOMPARE(dual.overlapSpeedup, 109.0);
        QCOMPARE(dual.tokPerSec30b, 110.0);
        QCOMPARE(dual.tokPerSec50b, 111.0);

        // The layouts are not shared. The gops value sits in slot 6 here and in the dual record,
        // in slot 8 of the octa record and in slot 7 of the 96B one.
        const QuadCouncilResult quad = SpikeCalls::runQuad20bCouncilNow(kFake, {}, kFolder);
        QCOMPARE(quad.interleavedReadMbPerSec, 105.0);
        QCOMPARE(quad.gops, 106.0);
        QCOMPARE(quad.gear1TokPerSec, 110.0);
        QCOMPARE(quad.stenoMs, 114.0);

        const OctaSwarmResult octa = SpikeCalls::runOcta10bSwarmNow(kFake, {}, kFolder);
        QCOMPARE(octa.fourFileMbPerSec, 105.0);
        QCOMPARE(octa.eightFileMbPerSec, 106.0);
        QCOMPARE(octa.eightVsFourPct, 107.0);
        QCOMPARE(octa.gops, 108.0);
        QCOMPARE(octa.gear1TokPerSec, 112.0);
        QCOMPARE(octa.gear3TokPerSec, 114.0);

        const Biomimetic96bResult bio = SpikeCalls::runBiomimetic96bNow(kFake, 30, {}, kFolder);
        QCOMPARE(bio.streamedMb, 102.0);
        QCOMPARE(bio.swarmMbPerSec, 105.0);
        QCOMPARE(bio.voiceMbPerSec, 106.0);
        QCOMPARE(bio.gops, 107.0);
        QCOMPARE(bio.overlapFromMs, 108.0);
        QCOMPARE(bio.overlapToMs, 109.0);
        QCOMPARE(bio.overlapSpeedup, 110.0);
        QCOMPARE(bio.stage1TokPerSec, 111.0);
        QCOMPARE(bio.stage1LockMs, 112.0);
        QCOMPARE(bio.stage2Ms, 113.0);
        QCOMPARE(bio.stage3TokPerSec, 114.0);
        QCOMPARE(bio.stage3ContendedTokPerSec, 115.0);
        QCOMPARE(bio.stage3Speedup, 116.0);
        QCOMPARE(bio.firstTokenMs, 117.0);
        // The flags come from slots 0 and 18, which hold 100 and 118 here; any value from 0.5 up
        // reads as true.
        QVERIFY(bio.odirectActive && bio.guardHeld);
    }

    // A flag is true from 0.5 up, so 0.49, -1.0 and NaN are false. Thread counts are rounded with
    // halves going away from zero, 7.5 to 8 and -7.5 to -8, and 1e300 is held at the largest int.
    void flagsAndThreadCountTable()
    {
        struct Row
        {
            double flag;
            double threads;
            bool flagRead;
            int threadsRead;
        };
        const Row table[] = {
            {0.5, 7.5, true, 8},
            {0.49, -7.5, false, -8},
            {kNaN, 7.49, false, 7},
            {1.0, 0.0, true, 0},
            {-1.0, 1e300, false, std::numeric_limits<int>::max()},
        };
        for (const Row &row : table)
        {
            script(0, {row.flag, row.threads});
            const SpikeResult dual = SpikeCalls::runSiliconSpikeNow(kFake, 0, 0, 64, kFolder);
            QCOMPARE(dual.odirectActive, row.flagRead);
            QCOMPARE(dual.threadCount, row.threadsRead);

            // The 96B record has a second flag in slot 18, so the same value is put in both places
            // and must be read alike.
            std::vector<double> bioSlots(20, 0.0);
            bioSlots[0] = bioSlots[18] = row.flag;
            fake_pingpong_script(0, bioSlots.data(), 20);
            const Biomimetic96bResult bio = SpikeCalls::runBiomimetic96bNow(kFake, 50, {}, kFolder);
            QCOMPARE(bio.odirectActive, row.flagRead);
            QCOMPARE(bio.guardHeld, row.flagRead);
        }
    }

    // A return code other than 0 is not an exception: the record carries it together with the
    // slots the library filled. It is up to the caller to decide what a code means.
    void aReturnCodeIsKeptWithWhatWasWritten()
    {
        script(-3, {0, 4, 0, 0, 0, 250.0});
        const SpikeResult dual = SpikeCalls::runSiliconSpikeNow(kFake, 0, 0, 64, kFolder);
        QCOMPARE(dual.rc, -3);
        QCOMPARE(dual.diskMbPerSec, 250.0);
        QCOMPARE(dual.avx2Gops, 0.0);

        // Nothing written: a record of zeros, both flags false.
        script(0, {});
        const Biomimetic96bResult bio = SpikeCalls::runBiomimetic96bNow(kFake, 50, {}, kFolder);
        QCOMPARE(bio.rc, 0);
        QVERIFY(!bio.odirectActive && !bio.guardHeld);
        QCOMPARE(bio.firstTokenMs, 0.0);
    }

    // NaN and infinity have no whole number to round to, so the run fails. A huge but finite count
    // is limited instead, and NaN in a flag slot merely reads as false.
    void aThreadCountThatIsNotFiniteFailsTheRun()
    {
        for (double slot : {kNaN, std::numeric_limits<double>::infinity()})
        {
            script(0, {1.0, slot});
            QVERIFY_THROWS_EXCEPTION(SpikeRunError, SpikeCalls::runSiliconSpikeNow(kFake, 0, 0, 64, kFolder));
        }
    }

    // The library and the export are resolved before the output buffer is made, so a failed run
    // leaves the allocation counter where it was.
    void aMissingLibraryOrExportFailsBeforeAllocating()
    {
        // The counter runs on across the tests of this process, so only its change can be
        // compared.
        const quint64 before = SpikeCalls::buffersAllocatedSoFar();
        try
        {
            SpikeCalls::runSiliconSpikeNow(kFakeWithoutFold8, 0, 0, 32, kFolder);
            QFAIL("a missing export must fail the run");
        }
        catch (const SpikeRunError &error)
        {
            // Caught by hand rather than with the macro, because the message must name the missing
            // export.
            QVERIFY2(error.text().contains(QLatin1String("corvane_run_fold8_quick_spike")), qPrintable(error.text()));
        }
        QVERIFY_THROWS_EXCEPTION(SpikeRunError,
                                 SpikeCalls::runBiomimetic96bNow(QStringLiteral("/nonexistent/libcorvane_pingpong.so"),
                                                                 50, {}, kFolder));
        QCOMPARE(SpikeCalls::buffersAllocatedSoFar(), before);
        // The same library's other exports still run.
        SpikeCalls::runQuad20bCouncilNow(kFakeWithoutFold8, {}, kFolder);
        // Exactly one more: each run allocates one buffer, and the two failed runs added none.
        QCOMPARE(SpikeCalls::buffersAllocatedSoFar(), before + 1);
    }

    // Runs two different exports as tasks and checks that neither waits for the other to leave the
    // library.
    void twoRunsAreInsideTheLibraryAtOnce()
    {
        script(0, {1.0, 12.0});
        // Makes a call wait inside the fake until two are there, so the overlap does not depend on
        // timing.
        fake_pingpong_meet(2);
        QFuture<SpikeResult> dual = SpikeCalls::runNativeSiliconSpike(kFake, 1, 2, 32, kFolder);
        QFuture<Biomimetic96bResult> bio = SpikeCalls::runNativeBiomimetic96bSpike(kFake, 24, {}, kFolder);
        dual.waitForFinished();
        bio.waitForFinished();
        QCOMPARE(fake_pingpong_peak_inside(), 2);
        // Both runs read the same script: the dual record takes its thread count from slot 1, the
        // other its flag from slot 0.
        QCOMPARE(dual.result().threadCount, 12);
        QVERIFY(bio.result().odirectActive);
    }

    // The failure happens inside the task. Starting the run does not throw; the error comes out
    // when the future is asked.
    void aTaskHandsItsFailureToTheFuture()
    {
        QFuture<SpikeResult> run = SpikeCalls::runNativeSiliconSpike(kFakeWithoutFold8, 1, 2, 32, kFolder);
        // Waiting rethrows the task's error, as reading the result does.
        QVERIFY_THROWS_EXCEPTION(SpikeRunError, run.waitForFinished());
        // The future keeps the exception, so it is thrown again here after the wait has already
        // thrown it.
        QVERIFY_THROWS_EXCEPTION(SpikeRunError, run.result());
    }
};

// No window or clipboard is used, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestSpikeCalls)
#include "testspikecalls.moc"
