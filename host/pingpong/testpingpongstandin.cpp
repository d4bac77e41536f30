// The stand-in spike library measures for real: every export returns 0 with
// finite figures in a plain folder, its unbuffered flag says what the folder's
// disk allows, it leaves no file behind, and a folder it cannot write fails.
#include <cmath>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include "shell/spikes/spikecalls.h"

namespace
{
    const QString kStandIn = QStringLiteral(PINGPONG_PATH);
    // A generous bound per run: a stuck or runaway measurement fails here.
    constexpr qint64 kRunBoundMs = 60000;

    // Whether a 4 KiB-aligned unbuffered read works in `folder`.
    bool folderAllowsDirectReads(const QString &folder)
    {
        // The probe file is deleted before the function returns; left behind, it would break the
        // later check that the folder is empty.
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/probe.bin"));
        const int out = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0)
            return false;
        const QByteArray block(1 << 20, 'p');
        // A short write makes the answer false, because the read below would then not prove
        // anything about unbuffered access.
        const bool written = ::write(out, block.constData(), block.size()) == block.size();
        ::close(out);
        bool direct = false;
        const int in = ::open(path.constData(), O_RDONLY | O_DIRECT);
        if (written && in >= 0)
        {
            void *buffer = nullptr;
            // An unaligned buffer could make the read fail even where the file system supports
            // unbuffered access.
            if (posix_memalign(&buffer, 4096, 1 << 20) == 0)
            {
                // Only a full 1 MiB read counts. The open alone is not enough evidence that
                // unbuffered reads work.
                direct = ::read(in, buffer, 1 << 20) == (1 << 20);
                std::free(buffer);
            }
        }
        if (in >= 0)
            ::close(in);
        ::unlink(path.constData());
        return direct;
    }

    // Rejects infinities and NaN, which a division by zero would produce; zero and negative
    // figures pass, so the rates are checked separately for being positive.
    bool allFinite(std::initializer_list<double> values)
    {
        for (double v : values)
            if (!std::isfinite(v))
                return false;
        return true;
    }
}

// Runs the exports through SpikeCalls against real folders, so the slot layout and the library's
// own measurements are checked together.
class TestPingPongStandIn final : public QObject
{
    Q_OBJECT

private slots:
    void eachExportMeasuresInAPlainFolder_data()
    {
        QTest::addColumn<QString>("parent");
        // The build folder is on a real disk; the temporary folder may be tmpfs,
        // which refuses unbuffered reads.
        QTest::newRow("build folder") << QStringLiteral(CORVANE_BUILD_DIR);
        QTest::newRow("temporary folder") << QDir::tempPath();
    }

    void eachExportMeasuresInAPlainFolder()
    {
        QFETCH(QString, parent);
        // The X characters are replaced to make a unique name, and the folder with its contents is
        // removed when the object goes out of scope.
        QTemporaryDir dir(parent + QStringLiteral("/pingpong-XXXXXX"));
        QVERIFY(dir.isValid());
        // The non-ASCII name checks that the path survives its conversion to the bytes the library
        // opens.
        const QString folder = dir.path() + QStringLiteral("/Zürich");
        QVERIFY(QDir().mkpath(folder));
        // Probed in the very folder the exports use, since support depends on the file system; the
        // flags they report must match this answer.
        const bool direct = folderAllowsDirectReads(folder);
        QElapsedTimer clock;

        clock.start();
        const SpikeResult dual = SpikeCalls::runSiliconSpikeNow(kStandIn, 1, 2, 32, folder);
        QVERIFY(clock.elapsed() < kRunBoundMs);
        QCOMPARE(dual.rc, 0);
        QCOMPARE(dual.odirectActive, direct);
        QVERIFY(dual.threadCount >= 1);
        QVERIFY(dual.diskMbPerSec > 0 && dual.avx2Gops > 0 && dual.rssAfterMb > 0);
        QVERIFY(allFinite({dual.overlapSpeedup, dual.tokPerSec30b, dual.tokPerSec50b, dual.rssBeforeMb}));

        // Restarting the clock gives each export its own time bound instead of one shared by all
        // four.
        clock.restart();
        const Biomimetic96bResult bio = SpikeCalls::runBiomimetic96bNow(kStandIn, 24, {1, 2, 3}, folder);
        QVERIFY(clock.elapsed() < kRunBoundMs);
        QCOMPARE(bio.rc, 0);
        QCOMPARE(bio.odirectActive, direct);
        QVERIFY(bio.guardHeld);
        // A 24 MB cold file counts as 24 when only the buffered read works and 48 when both do, so
        // the test asks for at least 24.
        QVERIFY(bio.swarmMbPerSec > 0 && bio.voiceMbPerSec > 0 && bio.gops > 0 && bio.streamedMb >= 24);
        QVERIFY(allFinite({bio.overlapFromMs, bio.overlapToMs, bio.overlapSpeedup, bio.stage1TokPerSec,
                           bio.stage1LockMs, bio.stage2Ms, bio.stage3TokPerSec, bio.stage3ContendedTokPerSec,
                           bio.stage3Speedup, bio.firstTokenMs}));

        clock.restart();
        // The empty glyph list checks that a run needs no glyphs.
        const OctaSwarmResult octa = SpikeCalls::runOcta10bSwarmNow(kStandIn, {}, folder);
        QVERIFY(clock.elapsed() < kRunBoundMs);
        QCOMPARE(octa.rc, 0);
        QVERIFY(octa.fourFileMbPerSec > 0 && octa.eightFileMbPerSec > 0 && octa.gops > 0);
        QVERIFY(allFinite({octa.eightVsFourPct, octa.gear1TokPerSec, octa.gear3TokPerSec}));

        clock.restart();
        const QuadCouncilResult quad = SpikeCalls::runQuad20bCouncilNow(kStandIn, {}, folder);
        QVERIFY(clock.elapsed() < kRunBoundMs);
        QCOMPARE(quad.rc, 0);
        QVERIFY(quad.interleavedReadMbPerSec > 0 && quad.gops > 0);
        QVERIFY(allFinite({quad.gear1TokPerSec, quad.stenoMs}));

        // Its cold files are gone.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // Covers two failures: a folder that does not exist, and one that exists but refuses new
    // files. Only a non-zero code is required, not a particular one.
    void aFolderItCannotUseFails()
    {
        const SpikeResult missing =
            SpikeCalls::runSiliconSpikeNow(kStandIn, 1, 2, 32, QStringLiteral("/nonexistent/folder"));
        QVERIFY(missing.rc != 0);
        QTemporaryDir dir;
        // Without write permission the folder still passes the library's directory check, so the
        // failure has to come from creating the cold file.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        if (::access(QFile::encodeName(dir.path()).constData(), W_OK) != 0) // root may write anyway
            QVERIFY(SpikeCalls::runQuad20bCouncilNow(kStandIn, {}, dir.path()).rc != 0);
        // Restores write access so the temporary folder's clean-up can remove anything inside it.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
};

// Runs with a core application only, so the test needs no display.
QTEST_GUILESS_MAIN(TestPingPongStandIn)
#include "testpingpongstandin.moc"
