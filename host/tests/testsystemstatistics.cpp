/*
 * Checks the statistics map that CollectSystemStatistics builds from a FakeHostServices, and the
 * helpers that choose a GPU name, tidy the processor name and read meminfo text. A test changes
 * the fake's fields before it collects, so the expected figures are the fake's own and not those
 * of the machine running the test. ChooseGpuName, NormalizeCpuBrand and ParseMeminfo are also
 * called directly, the first two with rows that QTest takes from the matching _data slot.
 */
#include <QTest>

#include "mock/fakehostservices.h"
#include "services/cpubrand.h"
#include "services/gpuselection.h"
#include "services/meminfoparser.h"
#include "services/systemstatistics.h"

// QTest::addColumn and QFETCH accept only types known to Qt's meta-type system, so the list is
// declared here, outside any class.
Q_DECLARE_METATYPE(QList<DisplayAdapter>)

class TestSystemStatistics final : public QObject
{
    Q_OBJECT

private slots:
    void replyKeysValuesAndTypes()
    {
        FakeHostServices fake;
        const QVariantMap stats = CollectSystemStatistics(fake.Services());

        // The stored type is checked as well as the value: toLongLong() below would convert an Int
        // just as readily, so only this table notices a LongLong that became an Int.
        const QList<std::pair<const char *, int>> expectedTypes = {
            {"sandboxDir", QMetaType::QString},    {"deviceModel", QMetaType::QString},
            {"socModel", QMetaType::QString},      {"gpuModel", QMetaType::QString},
            {"gpuVramBytes", QMetaType::LongLong}, {"androidRelease", QMetaType::QString},
            {"freeUfsBytes", QMetaType::LongLong}, {"totalUfsBytes", QMetaType::LongLong},
            {"availRamBytes", QMetaType::LongLong}, {"totalRamBytes", QMetaType::LongLong},
            {"cpuThreads", QMetaType::Int},        {"explorerRunning", QMetaType::Bool},
            {"stagingBootActive", QMetaType::Bool}, {"isBootShell", QMetaType::Bool},
            {"t_0", QMetaType::LongLong},
        };
        // The size catches an extra key. A missing key gives an invalid QVariant in the loop,
        // whose type matches none of these, and QVERIFY2 then prints that key.
        QCOMPARE(stats.size(), expectedTypes.size());
        for (const auto &[key, type] : expectedTypes)
            QVERIFY2(stats.value(QLatin1String(key)).typeId() == type, key);

        QCOMPARE(stats.value("sandboxDir").toString(), QStringLiteral("/fake/CorvaneOS"));
        // The disk must be asked about with the same folder that is reported as sandboxDir.
        QCOMPARE(fake.diskQueriedFor, QStringLiteral("/fake/CorvaneOS"));
        QCOMPARE(stats.value("deviceModel").toString(), QStringLiteral("Corvane Staging OS (16-Thread x64 Rig)"));
        // The same count stands in the deviceModel text above, so a new thread count in the fake
        // changes both expectations.
        QCOMPARE(stats.value("cpuThreads").toInt(), 16);
        QCOMPARE(stats.value("socModel").toString(), QStringLiteral("Fake CPU 9000"));
        QCOMPARE(stats.value("gpuModel").toString(), QStringLiteral("Fake GeForce"));
        QCOMPARE(stats.value("gpuVramBytes").toLongLong(), 0);   // the fake's driver reports none
        QCOMPARE(stats.value("androidRelease").toString(),
                 QStringLiteral("Linux x64 Direct-I/O (O_DIRECT, io_uring QD<=64)"));
        // The four figures all differ, so a mix-up of free with total, or of disk with memory,
        // fails.
        QCOMPARE(stats.value("freeUfsBytes").toLongLong(), 111);
        QCOMPARE(stats.value("totalUfsBytes").toLongLong(), 222);
        QCOMPARE(stats.value("availRamBytes").toLongLong(), 333);
        QCOMPARE(stats.value("totalRamBytes").toLongLong(), 444);
        QCOMPARE(stats.value("explorerRunning").toBool(), true);
        QCOMPARE(stats.value("stagingBootActive").toBool(), true);
        QCOMPARE(stats.value("isBootShell").toBool(), true);
        QCOMPARE(stats.value("t_0").toLongLong(), 1700000000000LL);

        QCOMPARE(fake.processListReads, 1);   // one look for all the shells' names

        // A second collection from the same fake must follow the changed values, so no process
        // list or boot state may be kept from the first. With bash as the only process,
        // explorerRunning has to turn false.
        fake.runningProcesses = {QStringLiteral("bash")};
        fake.bootShell = false;
        const QVariantMap later = CollectSystemStatistics(fake.Services());
        QCOMPARE(later.value("explorerRunning").toBool(), false);
        QCOMPARE(later.value("isBootShell").toBool(), false);
        QCOMPARE(later.value("stagingBootActive").toBool(), false);
        // Same second, same stamp.
        QCOMPARE(later.value("t_0"), stats.value("t_0"));
    }

    void gpuSelection_data()
    {
        QTest::addColumn<QList<DisplayAdapter>>("adapters");
        QTest::addColumn<QString>("expected");
        const auto named = [](const char *name) { return DisplayAdapter {QString::fromLatin1(name), false}; };

        // No GPU is said as such: no "DirectX 12 GPU" on a machine without one.
        QTest::newRow("none") << QList<DisplayAdapter> {} << "No GPU found (CPU only)";
        // Turned down by its name alone: the flag that marks the adapter in the next row is false
        // here.
        QTest::newRow("only the basic adapter")
            << QList<DisplayAdapter> {named("Microsoft Basic Display Adapter")} << "No GPU found (CPU only)";
        QTest::newRow("only a basic framebuffer")
            << QList<DisplayAdapter> {{QStringLiteral("simpledrm"), true}} << "No GPU found (CPU only)";
        QTest::newRow("integrated then discrete")
            << QList<DisplayAdapter> {named("Intel UHD Graphics 770"), named("NVIDIA GeForce RTX 4070")}
            << "NVIDIA GeForce RTX 4070";
        // The vendor match must beat the fallback, which would take the last usable adapter and
        // give the Intel name.
        QTest::newRow("discrete first stops the search")
            << QList<DisplayAdapter> {named("AMD Radeon RX 7800"), named("Intel UHD Graphics 770")} << "AMD Radeon RX 7800";
        // Intel is no preferred vendor word, so the fallback decides and the empty name does not
        // disturb it.
        QTest::newRow("no vendor word: the last usable one")
            << QList<DisplayAdapter> {named("Intel Arc"), named(""), named("Matrox G200")} << "Matrox G200";
        // A match that ignored case would return the first adapter; instead both are merely usable
        // and the later one wins.
        QTest::newRow("lower-case vendor is no match")
            << QList<DisplayAdapter> {named("nvidia thing"), named("Intel Arc")} << "Intel Arc";
        QTest::newRow("lower-case vendor as the last usable one")
            << QList<DisplayAdapter> {named("Intel Arc"), named("nvidia thing")} << "nvidia thing";
    }

    void gpuSelection()
    {
        QFETCH(QList<DisplayAdapter>, adapters);
        QFETCH(QString, expected);
        QCOMPARE(ChooseGpuName(adapters), expected);
    }

    // The video memory reported is the chosen adapter's own figure, and none
    // without a GPU: never a fixed figure nothing measured.
    void videoMemoryIsTheChosenAdaptersOwn_data()
    {
        QTest::addColumn<QList<DisplayAdapter>>("adapters");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("vram");
        // This is 17179869184 bytes, more than 32 bits hold: cut to a 32-bit integer it would
        // become 0 and look like no memory.
        const qint64 sixteen = 16LL << 30;
        // The zero is spelled qint64 because QTest compares each value's type with its column, and
        // a plain 0 is an int.
        QTest::newRow("no GPU") << QList<DisplayAdapter> {{QStringLiteral("simpledrm"), true, 0}}
                                << "No GPU found (CPU only)" << qint64(0);
        QTest::newRow("integrated") << QList<DisplayAdapter> {{QStringLiteral("Intel UHD Graphics 770"), false, 0}}
                                    << "Intel UHD Graphics 770" << qint64(0);
        // The chosen adapter comes second, so reporting the first one's memory would give 0 and
        // fail.
        QTest::newRow("discrete with its memory")
            << QList<DisplayAdapter> {{QStringLiteral("Intel UHD Graphics 770"), false, 0},
                                      {QStringLiteral("AMD Radeon RX 7800"), false, sixteen}}
            << "AMD Radeon RX 7800" << sixteen;
    }

    // Runs the whole collection instead of ChooseGpuName alone, so that name and memory are
    // checked as a pair.
    void videoMemoryIsTheChosenAdaptersOwn()
    {
        QFETCH(QList<DisplayAdapter>, adapters);
        QFETCH(QString, name);
        QFETCH(qint64, vram);
        FakeHostServices fake;
        fake.adapters = adapters;
        const QVariantMap stats = CollectSystemStatistics(fake.Services());
        QCOMPARE(stats.value("gpuModel").toString(), name);
        QCOMPARE(stats.value("gpuVramBytes").toLongLong(), vram);
    }

    void cpuBrand_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray("Ryzen 9") << "Ryzen 9";
        QTest::newRow("blanks and tabs around") << QByteArray(" \t  Intel(R) Core(TM) i7 \t ") << "Intel(R) Core(TM) i7";
        QTest::newRow("inner blanks kept") << QByteArray("A  B") << "A  B";
        // The length is given because the constructor would otherwise stop at the NUL itself: 4
        // letters, the NUL and 7 more letters make 12 bytes.
        QTest::newRow("cut at NUL") << QByteArray("Xeon\0garbage", 12) << "Xeon";
        QTest::newRow("empty") << QByteArray() << "x86_64 AVX2 Desktop Processor";
        QTest::newRow("only blanks") << QByteArray(" \t ") << "x86_64 AVX2 Desktop Processor";
    }

    void cpuBrand()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, expected);
        QCOMPARE(NormalizeCpuBrand(raw), expected);
    }

    void meminfo()
    {
        // MemFree differs from MemAvailable, so reading the wrong line fails. A kB counts as 1024
        // bytes: 16318524 kB becomes 16710168576 bytes, which needs 64 bits.
        const MemoryFigures figures = ParseMeminfo("MemTotal:       16318524 kB\n"
                                                   "MemFree:          512000 kB\n"
                                                   "MemAvailable:    8000000 kB\n"
                                                   "SwapTotal:      2097148 kB\n");
        QCOMPARE(figures.totalBytes, 16318524LL * 1024);
        QCOMPARE(figures.availableBytes, 8000000LL * 1024);

        // A word in place of the number, and a number past the 64-bit range, must both read as 0.
        const MemoryFigures broken = ParseMeminfo("MemTotal: lots kB\nMemAvailable: 99999999999999999999 kB\n");
        QCOMPARE(broken.totalBytes, 0);
        QCOMPARE(broken.availableBytes, 0);
    }
};

// No application object is created, so nothing called from these tests may depend on one or on its
// event loop.
QTEST_APPLESS_MAIN(TestSystemStatistics)
#include "testsystemstatistics.moc"
