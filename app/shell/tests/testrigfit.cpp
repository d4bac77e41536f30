// The AI RAM budget, the RAM estimates and the fit verdicts with their exact
// texts, as tables.
#include <QTest>

#include "shell/models/rigfit.h"

using namespace Qt::Literals::StringLiterals;

// QTest columns and QFETCH carry values through Qt's meta-type system, so both structs are
// declared to it, outside any namespace as the macro requires.
Q_DECLARE_METATYPE(RigFigures)
Q_DECLARE_METATYPE(HubModelSpec)

namespace
{
    constexpr qint64 kGib = 1073741824;

    // Turns GiB into whole bytes and drops the fraction of a byte, so gib(0.37) is cut down, not
    // rounded. Whole sizes in the tables use n * kGib, which stays in 64-bit integers.
    qint64 gib(double value)
    {
        return qint64(value * double(kGib));
    }

    HubModelSpec model(const QString &id, qint64 sizeBytes)
    {
        HubModelSpec spec;
        spec.modelId = id;
        spec.fileName = id + u".gguf"_s;
        spec.sizeBytes = sizeBytes;
        return spec;
    }

    // Total and available RAM are given in GiB and stored as bytes, while the reserve is stored as
    // given. The defaults stand for a rig with relay on, no disk figure and no reconciler, so a
    // row spells out just what it varies.
    RigFigures rig(double totalGib, double availGib, double reserveGb = 3.5, double diskMbPerSec = 0.0,
                   bool relayMode = true)
    {
        return {.totalRamBytes = gib(totalGib),
                .availRamBytes = gib(availGib),
                .hostRamReserveGb = reserveGb,
                .relayMode = relayMode,
                .reconcilerId = std::nullopt,
                .rigDiskMbPerSec = diskMbPerSec};
    }
}

// Each test pairs with a slot of the same name ending in _data, except the recorded-size one.
// QTest runs the test once per row, and a value streamed into a row must have exactly its column's
// type.
class TestRigFit final : public QObject
{
    Q_OBJECT

private slots:
    void theBudgetLiesBetweenMostOfTheBaseAndTheBase_data()
    {
        QTest::addColumn<RigFigures>("figures");
        QTest::addColumn<double>("budget");
        // Zero bytes of RAM still give a usable budget, the same as 85% of the 12.5 that a 16 GiB
        // rig has after its reserve.
        QTest::newRow("no figures from the host") << rig(0, 0) << 10.625;
        // Little available RAM brings the budget down to its lower bound: 64 - 3.5 = 60.5, and
        // 60.5 * 0.85 = 51.425, although just 10 GiB are free.
        QTest::newRow("64 GiB, 10 available") << rig(64, 10) << 51.425;
        QTest::newRow("plenty available: the base") << rig(16, 12) << 12.5;
        // 4 - 8 would be negative, so this row holds the budget to a small positive value.
        QTest::newRow("reserve above the total") << rig(4, 2, 8.0) << 1.2;
    }
    void theBudgetLiesBetweenMostOfTheBaseAndTheBase()
    {
        QFETCH(RigFigures, figures);
        QFETCH(double, budget);
        QCOMPARE(aiRamBudgetGb(figures), budget);
    }

    void hotRamAndChargesFollowTheSizeAndTheRole_data()
    {
        QTest::addColumn<qint64>("sizeBytes");
        QTest::addColumn<bool>("relayMode");
        QTest::addColumn<bool>("reconciler");
        QTest::addColumn<double>("hot");
        QTest::addColumn<double>("charge");
        QTest::newRow("1 GiB") << kGib << false << false << 1.33 << 1.33;
        // Up to here the estimate is a straight line, 1.15 per GiB plus 0.18: 3 * 1.15 + 0.18 =
        // 3.63, and 1.33 for 1 GiB.
        QTest::newRow("3.0 GiB, below the knee") << gib(3.0) << false << false << 3.63 << 3.63;
        // The line would give 11.68 for 10 GiB. Past the knee the estimate covers the backbone
        // alone and falls to 2.85, so a larger file can need less hot RAM than a smaller one.
        QTest::newRow("10 GiB, backbone only") << 10 * kGib << false << false << 2.85 << 2.85;
        QTest::newRow("10 GiB leg, relay on") << 10 * kGib << true << false << 2.85 << 1.297;
        // The reconciler is charged 2.85 * 0.72 = 2.052, more than a leg of the same size but less
        // than its full hot RAM. With relay off, as in the first three rows, charge and hot RAM
        // are equal.
        QTest::newRow("10 GiB reconciler, relay on") << 10 * kGib << true << true << 2.85 << 2.052;
    }
    void hotRamAndChargesFollowTheSizeAndTheRole()
    {
        QFETCH(qint64, sizeBytes);
        QFETCH(bool, relayMode);
        QFETCH(bool, reconciler);
        QFETCH(double, hot);
        QFETCH(double, charge);
        const HubModelSpec spec = model(u"m"_s, sizeBytes);
        RigFigures figures = rig(16, 8, 3.5, 0, relayMode);
        // The role is given by id: the model under test becomes the reconciler when the rig names
        // it.
        if (reconciler)
            figures.reconcilerId = spec.modelId;
        // The hot estimate takes no rig figures, so relay and role can change the charge alone.
        // The empty map means no recorded size, and the tolerance absorbs the binary rounding of
        // decimals such as 1.33.
        QVERIFY(qAbs(estimateModelHotRamGb(spec, {}) - hot) < 1e-9);
        QVERIFY(qAbs(estimateModelRamGb(spec, {}, figures) - charge) < 1e-9);
    }

    void aRecordedSizeTakesThePlaceOfTheCatalogueSize()
    {
        const HubModelSpec spec = model(u"m"_s, 10 * kGib);
        DownloadedModels downloaded;
        // The catalogue says 10 GiB and the record 1 GiB. The result must be 1.33, not the 2.85 of
        // the catalogue size.
        downloaded.insert(spec.modelId, kGib);
        QVERIFY(qAbs(estimateModelHotRamGb(spec, downloaded) - 1.33) < 1e-9);
    }

    void eachCaseGivesItsVerdict_data()
    {
        QTest::addColumn<HubModelSpec>("spec");
        QTest::addColumn<RigFigures>("figures");
        QTest::addColumn<QString>("label");
        QTest::addColumn<quint32>("colour");
        QTest::addColumn<QString>("note");

        // Exactly 245 GiB, the figure the notes print; the 235B size below comes to about 83.008
        // GiB and is printed as 83.
        const HubModelSpec kimi = model(u"kimi_k2_1000b_tq1"_s, 263066746880);
        const HubModelSpec qwen235 = model(u"qwen3_235b_iq1s"_s, 89128960000);
        QTest::newRow("1000B, 64 GiB, no rig scan")
            << kimi << rig(64, 10) << u"\U0001F535 1,000B STREAM (~0.8 tok/s)"_s << 0xFF2EC7FAu
            << u"Official 1,000B MoE (32B active, 245 GiB). Warm backbone in 64 GB RAM + unbuffered NVMe striping."_s;
        // Same model and RAM as the row above. A very fast disk raises the speed from 0.8 to 6.0
        // tok/s and no further.
        QTest::newRow("1000B, disk 49,000 MB/s: capped")
            << kimi << rig(64, 10, 3.5, 49000) << u"\U0001F535 1,000B STREAM (~6.0 tok/s)"_s << 0xFF2EC7FAu
            << u"Official 1,000B MoE (32B active, 245 GiB). Warm backbone in 64 GB RAM + unbuffered NVMe striping."_s;
        QTest::newRow("1000B, 32 GiB")
            << kimi << rig(32, 10) << u"\U0001F7E0 NEEDS 64 GB RAM + NVMe"_s << 0xFFFF8C24u
            << u"1,000B MoE (32B active, ~245 GiB official Hugging Face GGUF). Your PC has 32 GB RAM; 64 GB+ RAM & "
               u"multi-NVMe SSDs (~1.5\u20135 tok/s) recommended."_s;
        // This row and the next differ in the disk figure alone. A measured 900 MB/s gives the
        // warning, while 0, meaning not measured, still gives the stream verdict.
        QTest::newRow("235B, 32 GiB, disk 900")
            << qwen235 << rig(32, 10, 3.5, 900) << u"\U0001F7E0 NEEDS 32 GB+ RAM + NVMe"_s << 0xFFFF8C24u
            << u"235B MoE (22B active, ~83 GiB official Hugging Face GGUF). Recommended for 32 GB+ RAM and NVMe SSD "
               u"storage."_s;
        QTest::newRow("235B, 32 GiB, no rig scan")
            << qwen235 << rig(32, 10) << u"\U0001F535 235B STREAM (~1.2 tok/s)"_s << 0xFF2EC7FAu
            << u"Official 235B MoE (22B active, 83 GiB). Warm backbone fits in 32 GB RAM with NVMe O_DIRECT streaming."_s;
        QTest::newRow("0.37 GiB, 16 GiB: capped speed")
            << model(u"tiny"_s, gib(0.37)) << rig(16, 12) << u"\U0001F7E2 FAST HOT RAM (~95 tok/s)"_s << 0xFF33E68Cu
            << u"Fits 100% in Hot RAM (0.35 GB footprint <= 12.5 GB AI budget)."_s;
        QTest::newRow("2 GiB, 16 GiB: 27.5 rounds up")
            << model(u"small"_s, 2 * kGib) << rig(16, 12) << u"\U0001F7E2 FAST HOT RAM (~28 tok/s)"_s << 0xFF33E68Cu
            << u"Fits 100% in Hot RAM (1.14 GB footprint <= 12.5 GB AI budget)."_s;
        // The base is 13.5 - 3.5 = 10, so a 10.49 GiB file is larger than the whole budget and
        // streams.
        QTest::newRow("30b, 10.49 GiB, budget 10")
            << model(u"qwen3_30b_x"_s, gib(10.49)) << rig(13.5, 8) << u"\U0001F535 O_DIRECT STREAM (~6.1 tok/s)"_s
            << 0xFF2EC7FAu
            << u"Warm Backbone (1.33 GB) fits in RAM; cold experts stream via unbuffered O_DIRECT reads."_s;
        // Same size and rig as the row above; just the id differs, and with it the speed, 3.5
        // instead of 6.1 tok/s.
        QTest::newRow("other, 10.49 GiB, budget 10")
            << model(u"coder_14b"_s, gib(10.49)) << rig(13.5, 8) << u"\U0001F535 O_DIRECT STREAM (~3.5 tok/s)"_s
            << 0xFF2EC7FAu
            << u"Warm Backbone (1.33 GB) fits in RAM; cold experts stream via unbuffered O_DIRECT reads."_s;
        // With relay off the full hot RAM counts: 2 * 1.15 + 0.18 = 2.48, shown as 2.5, against
        // the 1.2 budget of a reserve above the total.
        QTest::newRow("2 GiB, relay off, reserve above the total")
            << model(u"small"_s, 2 * kGib) << rig(4, 2, 8.0, 0, false)
            << u"\U0001F7E0 CAPACITY WARNING (NEEDS 2.5 GB)"_s << 0xFFFF8C24u
            << u"Exceeds current 1.2 GB AI RAM budget. Lower Host OS Reserve slider or close background desktop apps."_s;
    }
    void eachCaseGivesItsVerdict()
    {
        QFETCH(HubModelSpec, spec);
        QFETCH(RigFigures, figures);
        QFETCH(QString, label);
        QFETCH(quint32, colour);
        QFETCH(QString, note);
        const FitVerdict verdict = classifyModelForRig(spec, {}, figures);
        QCOMPARE(verdict.label, label);
        QCOMPARE(verdict.colour, colour);
        QCOMPARE(verdict.note, note);
    }
};

QTEST_GUILESS_MAIN(TestRigFit)
#include "testrigfit.moc"
