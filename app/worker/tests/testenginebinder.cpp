// Binding groups of the engine library, against the fake engine's variants.
#include <QTemporaryDir>
#include <QTest>

#include "fakeengine.h"
#include "worker/enginebinder.h"

// Each test gives an EngineBinder a list of candidate library paths, calls ensureBound(), and then
// reads the outcome from the function pointers in bindings(), the error text and the running
// lookupCount(). FakeEngine supplies the libraries by variant name and is built in a temporary
// directory that must be declared before it, so that the directory outlives it. The expectations
// separate required exports, whose absence fails the whole bind, from optional groups, whose
// absence only leaves null pointers. Success is final for a binder, while a failed bind is tried
// again from the start on the next call.
class TestEngineBinder final : public QObject
{
    Q_OBJECT

private slots:
    void variantsLeaveTheirBindings_data();
    void variantsLeaveTheirBindings();
    void missingRequiredExportIsNamedAndRetried();
    void missingLibraryBindsOnceItIsPutInPlace();
    void plainNameIsTriedAfterTheFolderPath();
};

void TestEngineBinder::variantsLeaveTheirBindings_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("stepName");
    QTest::addColumn<bool>("chainA");   // 19, 20, 21
    QTest::addColumn<bool>("chainB");   // 23, 24
    QTest::addColumn<bool>("vortex");   // 25
    QTest::addColumn<bool>("stream");   // the streaming twin of 23

    QTest::newRow("all exports") << "full" << "cv_g72_09" << true << true << true << true;
    // The step export is required but may come under either of two names. stepName records which
    // one was found, and the same `step` pointer must be filled in both cases.
    QTest::newRow("step export under its second name") << "no_09" << "cv_g72_08_v2" << true << true << true << true;
    // 20 and 21 exist in this variant but the chain stops at 19.
    QTest::newRow("chain A broken at its head") << "no_19" << "cv_g72_09" << false << true << true << true;
    // 24 exists but stays unbound; 25 is on its own.
    QTest::newRow("chain B broken at its head") << "no_23" << "cv_g72_09" << true << false << true << false;
    // Only the stream column is false: lack of the twin must not undo 23 and 24, whereas in the
    // no_23 row the twin is lost together with its chain.
    QTest::newRow("center-tap without its streaming twin") << "no_23_stream" << "cv_g72_09" << true << true << true << false;
}

void TestEngineBinder::variantsLeaveTheirBindings()
{
    QFETCH(QString, variant);
    QFETCH(QString, stepName);
    QFETCH(bool, chainA);
    QFETCH(bool, chainB);
    QFETCH(bool, vortex);
    QFETCH(bool, stream);

    QTemporaryDir dir;
    const FakeEngine fake(variant, dir);
    EngineBinder binder({fake.path()});
    QString error;
    QVERIFY2(binder.ensureBound(&error), qPrintable(error));

    const EngineBindings &b = binder.bindings();
    // These pointers are expected in each row, whichever optional group the variant breaks.
    QVERIFY(b.cv_g72_01 && b.cv_g72_02 && b.cv_g72_03 && b.cv_g72_04 && b.cv_g72_05 && b.cv_g72_06);
    QVERIFY(b.cv_g72_10 && b.cv_g72_11 && b.cv_g72_14 && b.cv_g72_15 && b.step);
    QCOMPARE(QString::fromLatin1(b.stepName), stepName);
    // Comparing with nullptr first makes absence as strict a check as presence, so a pointer left
    // set behind a broken chain head fails the row.
    QCOMPARE(b.cv_g72_19_set_elastic_tier != nullptr, chainA);
    QCOMPARE(b.cv_g72_20_reset_kv != nullptr, chainA);
    QCOMPARE(b.cv_g72_21_burst_spool_dlss != nullptr, chainA);
    QCOMPARE(b.cv_g72_23_centertap_phantom_burst != nullptr, chainB);
    QCOMPARE(b.cv_g72_24_last_moe_turn_stats != nullptr, chainB);
    QCOMPARE(b.cv_g72_25_centertap_vortex_stats != nullptr, vortex);
    QCOMPARE(b.cv_g72_23_centertap_phantom_stream != nullptr, stream);

    // Once bound, nothing is looked up again, missing optional exports included.
    const int lookups = binder.lookupCount();
    QVERIFY(binder.ensureBound(&error));
    QVERIFY(binder.ensureBound(&error));
    QCOMPARE(binder.lookupCount(), lookups);
}

void TestEngineBinder::missingRequiredExportIsNamedAndRetried()
{
    QTemporaryDir dir;
    const FakeEngine fake(QStringLiteral("no_10"), dir);
    EngineBinder binder({fake.path()});

    // Both passes use one binder, which shows that a failure is not remembered as the final
    // result: the error must be reported anew and the count must grow within each pass.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        QString error;
        const int before = binder.lookupCount();
        QVERIFY(!binder.ensureBound(&error));
        QVERIFY2(error.startsWith(QStringLiteral("Failed to load libcorvane_llama_moe.so: ")), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("cv_g72_10")), qPrintable(error));
        // Every attempt starts over, so rows bound before the failure are
        // looked up again.
        QVERIFY(binder.lookupCount() > before);
        // A failed bind must publish no partial table. Neither of these is the missing export, yet
        // both have to read as null.
        QVERIFY(!binder.bindings().cv_g72_02);
        QVERIFY(!binder.bindings().step);
    }
}

void TestEngineBinder::missingLibraryBindsOnceItIsPutInPlace()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("libcorvane_llama_moe.so"));
    EngineBinder binder({path});

    QString error;
    QVERIFY(!binder.ensureBound(&error));
    QVERIFY2(error.startsWith(QStringLiteral("Failed to load libcorvane_llama_moe.so: ")), qPrintable(error));
    // When the library itself cannot be opened, no export may be looked up.
    QCOMPARE(binder.lookupCount(), 0);

    // The copy goes to the very path the binder was built with, so the retry needs no new binder.
    QVERIFY(QFile::copy(FakeEngine::variantPath(QStringLiteral("full")), path));
    QVERIFY2(binder.ensureBound(&error), qPrintable(error));
}

void TestEngineBinder::plainNameIsTriedAfterTheFolderPath()
{
    QTemporaryDir dir;
    const FakeEngine fake(QStringLiteral("full"), dir);
    // The first location does not exist; the second (standing in for the
    // loader's search path) does.
    EngineBinder binder({dir.filePath(QStringLiteral("missing/libcorvane_llama_moe.so")), fake.path()});
    QString error;
    QVERIFY2(binder.ensureBound(&error), qPrintable(error));

    EngineBinder none({dir.filePath(QStringLiteral("a.so")), dir.filePath(QStringLiteral("b.so"))});
    QVERIFY(!none.ensureBound(&error));
    // Both attempts are in the text.
    QVERIFY2(error.contains(QStringLiteral("a.so")) && error.contains(QStringLiteral("b.so")), qPrintable(error));
}

// Runs the class without an application object, so a test added here cannot rely on an event loop.
QTEST_APPLESS_MAIN(TestEngineBinder)
#include "testenginebinder.moc"
