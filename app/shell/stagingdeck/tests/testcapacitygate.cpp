// The capacity gate's figures and lock rule on a small catalogue whose
// charges are easy to follow.
#include <QTest>

#include "shell/stagingdeck/capacitygate.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    constexpr qint64 kGib = 1073741824;

    // Hot RAM of a file under the knee: 1.15 x size + 0.18.
    double hot(double sizeGb)
    {
        // The expected values are built from this: hot(1.0) = 1.33, hot(2.0) = 2.48 and hot(3.0) =
        // 3.63.
        return 1.15 * sizeGb + 0.18;
    }

    HubModelSpec model(const QString &id, double sizeGb)
    {
        return {.modelId = id, .title = id, .fileName = id + u".gguf"_s, .sizeBytes = qint64(sizeGb * double(kGib))};
    }

    // The second "a" would be charged 3.63 hot instead of 1.33, so a lookup that took the last
    // match, or summed both, would fail the rows that pick "a".
    const HubModelList kCatalogue{model(u"a"_s, 1.0), model(u"b"_s, 2.0), model(u"c"_s, 3.0),
                                  // the same identifier again: only the first entry is charged
                                  model(u"a"_s, 3.0)};

    struct Rig
    {
        double totalGb = 0.0; // 0: the host gave none
        double availGb = 0.0;
        double reserveGb = 3.5;
        bool relay = true;
    };
}

// QtTest runs each test once per row of the slot with the same name plus _data. The rows hold the
// inputs and the expected results, and the test bodies only compare.
class TestCapacityGate final : public QObject
{
    Q_OBJECT

private slots:
    void figures_data();
    void figures();
    void lockRule_data();
    void lockRule();
    void legsKeepTheirOrderAndNoDuplicates();
    void sliderSteps();
};

void TestCapacityGate::figures_data()
{
    QTest::addColumn<double>("totalGb");
    QTest::addColumn<double>("availGb");
    QTest::addColumn<double>("reserveGb");
    QTest::addColumn<bool>("relay");
    QTest::addColumn<QStringList>("legs");
    QTest::addColumn<QString>("reconciler");
    QTest::addColumn<double>("budget");
    QTest::addColumn<double>("selected");
    QTest::addColumn<double>("fill");

    // T = 16, A = 8, U = 12.5: min(12.5, max(10.5, 10.625)).
    QTest::newRow("figures missing") << 0.0 << 0.0 << 3.5 << true << QStringList() << QString() << 10.625 << 0.0
                                     << 0.0;
    // U = max(32 - 3.5, 1.2) = 28.5; max(20 + 2.5, 0.85 U = 24.225) = 24.225.
    QTest::newRow("floor of 85 percent") << 32.0 << 20.0 << 3.5 << true << QStringList() << QString() << 24.225
                                         << 0.0 << 0.0;
    // Here the other branch wins: 25 + 2.5 = 27.5 beats 0.85 x 28.5 = 24.225 and still lies under
    // the cap of 28.5.
    QTest::newRow("available plus headroom") << 32.0 << 25.0 << 3.5 << true << QStringList() << QString() << 27.5
                                             << 0.0 << 0.0;
    // 8 - 13.5 is negative, so U is held at 1.2. The maximum of 8.5 and 1.02 is then cut back to
    // that 1.2.
    QTest::newRow("reserve above the total") << 8.0 << 6.0 << 13.5 << true << QStringList() << QString() << 1.2
                                             << 0.0 << 0.0;
    // A relay leg costs 0.42 of its hot RAM plus 0.1: 0.6586 for "a" and 1.1416 for "b", 1.8002
    // together.
    const double legs = (0.42 * hot(1.0) + 0.1) + (0.42 * hot(2.0) + 0.1);
    QTest::newRow("two legs, relay") << 0.0 << 0.0 << 3.5 << true << QStringList{u"a"_s, u"b"_s} << QString()
                                     << 10.625 << legs << legs / 10.625;
    // The reconciler adds 0.72 x 3.63 = 2.6136 without the extra 0.1, which makes 4.4138 in total.
    QTest::newRow("two legs and a reconciler")
        << 0.0 << 0.0 << 3.5 << true << QStringList{u"a"_s, u"b"_s} << u"c"_s << 10.625 << legs + 0.72 * hot(3.0)
        << (legs + 0.72 * hot(3.0)) / 10.625;
    // A leg that is the reconciler too: charged once, at the reconciler rate.
    QTest::newRow("leg and reconciler at once")
        << 0.0 << 0.0 << 3.5 << true << QStringList{u"a"_s, u"b"_s} << u"b"_s << 10.625
        << (0.42 * hot(1.0) + 0.1) + 0.72 * hot(2.0) << ((0.42 * hot(1.0) + 0.1) + 0.72 * hot(2.0)) / 10.625;
    // With the relay off no rate applies, and the reconciler counts like a leg: 1.33 + 2.48 + 3.63
    // = 7.44.
    QTest::newRow("all hot: plain hot RAM") << 0.0 << 0.0 << 3.5 << false << QStringList{u"a"_s, u"b"_s} << u"c"_s
                                            << 10.625 << hot(1.0) + hot(2.0) + hot(3.0)
                                            << (hot(1.0) + hot(2.0) + hot(3.0)) / 10.625;
    // Identifiers absent from the catalogue cost nothing and a repeated leg is charged once, which
    // leaves 0.6586 for "a" alone.
    QTest::newRow("unknown and repeated identifiers")
        << 0.0 << 0.0 << 3.5 << true << QStringList{u"nope"_s, u"a"_s, u"a"_s} << u"gone"_s << 10.625
        << 0.42 * hot(1.0) + 0.1 << (0.42 * hot(1.0) + 0.1) / 10.625;
    // The reserve raised after the picks: nothing remains, the fill stops at 100%.
    QTest::newRow("over the budget") << 8.0 << 6.0 << 13.5 << false << QStringList{u"b"_s, u"c"_s} << QString() << 1.2
                                     << hot(2.0) + hot(3.0) << 1.0;
}

void TestCapacityGate::figures()
{
    QFETCH(double, totalGb);
    QFETCH(double, availGb);
    QFETCH(double, reserveGb);
    QFETCH(bool, relay);
    QFETCH(QStringList, legs);
    QFETCH(QString, reconciler);
    QFETCH(double, budget);
    QFETCH(double, selected);
    QFETCH(double, fill);

    const DownloadedModels downloaded;
    // Rows are written in GB and turned into bytes here. An empty reconciler column stands for no
    // reconciler and must become nullopt, not an empty identifier.
    const CapacityGate::Selection selection{
        kCatalogue, downloaded,
        RigFigures{.totalRamBytes = qint64(totalGb * double(kGib)),
                   .availRamBytes = qint64(availGb * double(kGib)),
                   .hostRamReserveGb = reserveGb,
                   .relayMode = relay,
                   .reconcilerId = reconciler.isEmpty() ? std::nullopt : std::optional<QString>(reconciler)},
        legs};
    const CapacityGate::Figures figures = CapacityGate::figures(selection);
    // QCOMPARE allows doubles a tiny relative difference, so the order in which the charges are
    // summed does not matter. An expected 0.0 has no such slack and needs an exact zero.
    QCOMPARE(figures.budgetGb, budget);
    QCOMPARE(figures.selectedGb, selected);
    // Remaining is derived from the other two columns and stops at zero: 6.11 selected on a budget
    // of 1.2 leaves 0, not -4.91.
    QCOMPARE(figures.remainingGb, std::max(0.0, budget - selected));
    QCOMPARE(figures.fill, fill);
}

void TestCapacityGate::lockRule_data()
{
    QTest::addColumn<bool>("picked");
    QTest::addColumn<double>("charge");
    QTest::addColumn<double>("remaining");
    QTest::addColumn<bool>("locked");

    QTest::newRow("fits") << false << 1.0 << 2.0 << false;
    // The charge equals the limit here and must still be accepted, so the comparison has to be
    // strictly greater. The next row goes 0.001 past it and locks.
    QTest::newRow("exactly remaining + 0.02") << false << 1.5 + 0.02 << 1.5 << false;
    QTest::newRow("0.001 more") << false << 1.5 + 0.021 << 1.5 << true;
    QTest::newRow("nothing remains") << false << 0.5 << 0.0 << true;
    // A charge of 9.0 with nothing left would lock a new pick. An existing pick has to stay open
    // so that it can be taken back.
    QTest::newRow("a pick never locks") << true << 9.0 << 0.0 << false;
}

void TestCapacityGate::lockRule()
{
    QFETCH(bool, picked);
    QFETCH(double, charge);
    QFETCH(double, remaining);
    QFETCH(bool, locked);
    QCOMPARE(CapacityGate::isLocked(picked, charge, remaining), locked);
}

void TestCapacityGate::legsKeepTheirOrderAndNoDuplicates()
{
    QStringList legs;
    legs = CapacityGate::withLeg(legs, u"b"_s, true);
    legs = CapacityGate::withLeg(legs, u"a"_s, true);
    // Adding "b" again must neither repeat it nor move it behind "a".
    legs = CapacityGate::withLeg(legs, u"b"_s, true);
    QCOMPARE(legs, (QStringList{u"b"_s, u"a"_s}));
    legs = CapacityGate::withLeg(legs, u"b"_s, false);
    QCOMPARE(legs, QStringList{u"a"_s});
    // Removing a leg that is not in the list leaves the list as it is.
    legs = CapacityGate::withLeg(legs, u"c"_s, false);
    QCOMPARE(legs, QStringList{u"a"_s});
}

void TestCapacityGate::sliderSteps()
{
    // Step n stands for 1.0 + 0.5 x n GB, so steps 0 to 25 cover 1.0 to 13.5.
    QCOMPARE(CapacityGate::reserveForSliderStep(0), 1.0);
    QCOMPARE(CapacityGate::reserveForSliderStep(5), 3.5);
    QCOMPARE(CapacityGate::reserveForSliderStep(25), 13.5);
    QCOMPARE(CapacityGate::sliderStepForReserve(3.5), 5);
    // Sovereign mode's 1.2 lies between the steps: the slider shows 1.0.
    QCOMPARE(CapacityGate::sliderStepForReserve(1.2), 0);
    // Reserves outside the slider's range go to the nearest end, 40.0 to step 25 and 0.0 to step
    // 0.
    QCOMPARE(CapacityGate::sliderStepForReserve(40.0), 25);
    QCOMPARE(CapacityGate::sliderStepForReserve(0.0), 0);
    // The pairs 2.0 and 2.5, then 4.5 and 5.0, are neighbouring slider steps, so they pin both
    // places where the profile changes.
    QCOMPARE(CapacityGate::reserveProfile(2.0), u"Pure Corvane Sovereign Shell"_s);
    QCOMPARE(CapacityGate::reserveProfile(2.5), u"Desktop + Terminal"_s);
    QCOMPARE(CapacityGate::reserveProfile(4.5), u"Desktop + Terminal"_s);
    QCOMPARE(CapacityGate::reserveProfile(5.0), u"Full Desktop + Heavy IDE"_s);
}

// Runs without a GUI application, since the gate is plain arithmetic and needs no display.
QTEST_GUILESS_MAIN(TestCapacityGate)
#include "testcapacitygate.moc"
