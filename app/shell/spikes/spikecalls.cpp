/*
 * Calls one export of the native spike library per run and turns the doubles it fills into a
 * result record. Each *Now function binds its export, builds buffers of the size that export
 * expects, calls it and hands the return code and slots to the matching mapping function. The
 * runNative* functions wrap the same work in a pool task whose promise carries the record or the
 * exception. The buffer counter is the only state of its own that this code shares between runs,
 * and it is atomic.
 */
#include "shell/spikes/spikecalls.h"

#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <vector>

#include <QCoreApplication>
#include <QPromise>
#include <QThreadPool>

#include "shell/spikes/pingpongexports.h"
#include "shell/spikes/spikerunerror.h"
#include "shell/spikes/spikeslots.h"
#include "worker/nativelibrary.h"

namespace
{
    std::atomic<quint64> g_buffersAllocated {0};

    // Fn must match the export's real signature, as the cast from a plain address checks nothing.
    // The returned pointer outlives `handle`, which relies on the library staying loaded.
    template <typename Fn>
    Fn bindExport(const QString &library, const char *name)
    {
        QString error;
        const NativeLibrary handle = NativeLibrary::open(library, &error);
        if (!handle.isOpen())
            throw SpikeRunError(QStringLiteral("Spike library %1 could not be loaded: %2").arg(library, error));
        void *symbol = handle.symbol(name, &error);
        if (!symbol)
            throw SpikeRunError(QStringLiteral("Spike export %1 not found: %2").arg(QLatin1String(name), error));
        return reinterpret_cast<Fn>(symbol);
    }

    // The run's native buffers; plain heap memory, released on every path
    // by leaving scope.
    template <std::size_t Slots>
    struct SpikeBuffers
    {
        SpikeBuffers(const QString &folder, const QList<GlyphWord> &glyphs, std::size_t glyphCount)
            : folderUtf8(folder.toUtf8()) // QByteArray keeps the closing 0
            , glyphWords(glyphCount, 0u)
        {
            // The export is told no length, so it must find exactly `glyphCount` words. A short
            // list leaves zeros at the end and a long one is cut: with a count of 8, five glyphs
            // leave words 5 to 7 at 0, and ten glyphs lose the last two.
            for (std::size_t i = 0; i < glyphCount && i < std::size_t(glyphs.size()); ++i)
                glyphWords[i] = quint32(glyphs[qsizetype(i)]);
            outputs.fill(0.0);
            // Counted last, so a run whose allocations threw is not included. Relaxed order is
            // enough because no other data depends on the number.
            g_buffersAllocated.fetch_add(1, std::memory_order_relaxed);
        }

        // Kept as a member because the export receives a bare pointer into it, which has to stay
        // valid for the whole call.
        QByteArray folderUtf8;
        std::vector<quint32> glyphWords;
        std::array<double, Slots> outputs {};
    };

    template <typename Record, typename Fn>
    QFuture<Record> startSpikeTask(Fn run)
    {
        // QPromise can only be moved; holding it through a shared pointer keeps the task's lambda
        // copyable and the promise alive until the task ends.
        auto promise = std::make_shared<QPromise<Record>>();
        QFuture<Record> future = promise->future();
        // Started before the task is posted, so the caller never gets a future that has not begun,
        // even while the task waits for a free pool thread.
        promise->start();
        QThreadPool::globalInstance()->start([promise, run = std::move(run)] {
            try
            {
                promise->addResult(run());
            }
            catch (...)
            {
                // An exception must not leave the pool task. Stored here with its type intact, it
                // is thrown again where the result is read.
                promise->setException(std::current_exception());
            }
            // Reached after success and failure alike, as waiters and continuations are released
            // only when the future finishes.
            promise->finish();
        });
        return future;
    }
}

QString SpikeCalls::defaultLibraryPath()
{
    // The application object must already exist, since Qt derives the folder from it.
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') +
           QLatin1String(CORVANE_PINGPONG_LIBRARY_FILE);
}

Biomimetic96bResult SpikeCalls::runBiomimetic96bNow(const QString &library, quint32 coldFileMb,
                                                    const QList<GlyphWord> &glyphs, const QString &folder)
{
    const auto run = bindExport<CorvaneBiomimetic96bSpikeFn>(library, CORVANE_BIOMIMETIC96B_EXPORT);
    // The slot and glyph counts must be those of the export bound above: it writes through a bare
    // pointer and cannot see the array's size.
    SpikeBuffers<CORVANE_BIOMIMETIC96B_SLOTS> buffers(folder, glyphs, CORVANE_OCTA_BIO_GLYPHS);
    const int rc = run(buffers.folderUtf8.constData(), coldFileMb, buffers.glyphWords.data(), buffers.outputs.data());
    // The return code is not looked at here; the mapping function receives it with the slots and
    // decides what a failure code means.
    return biomimetic96bResultFromSlots(rc, buffers.outputs);
}

OctaSwarmResult SpikeCalls::runOcta10bSwarmNow(const QString &library, const QList<GlyphWord> &glyphs,
                                               const QString &folder)
{
    const auto run = bindExport<CorvaneOcta10bSwarmSpikeFn>(library, CORVANE_OCTA10B_EXPORT);
    SpikeBuffers<CORVANE_OCTA10B_SLOTS> buffers(folder, glyphs, CORVANE_OCTA_BIO_GLYPHS);
    const int rc = run(buffers.folderUtf8.constData(), 64, buffers.glyphWords.data(), buffers.outputs.data());
    return octaSwarmResultFromSlots(rc, buffers.outputs);
}

QuadCouncilResult SpikeCalls::runQuad20bCouncilNow(const QString &library, const QList<GlyphWord> &glyphs,
                                                   const QString &folder)
{
    const auto run = bindExport<CorvaneQuad20bCouncilSpikeFn>(library, CORVANE_QUAD20B_EXPORT);
    // This export reads four words, so from a list of eight only the first four are passed on.
    SpikeBuffers<CORVANE_QUAD20B_SLOTS> buffers(folder, glyphs, CORVANE_QUAD_GLYPHS);
    const int rc = run(buffers.folderUtf8.constData(), 64, buffers.glyphWords.data(), buffers.outputs.data());
    return quadCouncilResultFromSlots(rc, buffers.outputs);
}

SpikeResult SpikeCalls::runSiliconSpikeNow(const QString &library, GlyphWord firstGlyph, GlyphWord secondGlyph,
                                           quint32 scale, const QString &folder)
{
    const auto run = bindExport<CorvaneFold8QuickSpikeFn>(library, CORVANE_FOLD8_EXPORT);
    // The two glyphs travel as plain arguments, so the word list stays empty and only the folder
    // and the output slots are used.
    SpikeBuffers<CORVANE_FOLD8_SLOTS> buffers(folder, {}, 0);
    const int rc = run(buffers.folderUtf8.constData(), scale, firstGlyph, secondGlyph, buffers.outputs.data());
    return spikeResultFromSlots(rc, buffers.outputs);
}

QFuture<Biomimetic96bResult> SpikeCalls::runNativeBiomimetic96bSpike(const QString &library, quint32 coldFileMb,
                                                                     const QList<GlyphWord> &glyphs,
                                                                     const QString &folder)
{
    // Captured by value: the task may start after the caller has returned, so it needs its own
    // library path, glyph list and folder.
    return startSpikeTask<Biomimetic96bResult>(
        [=] { return runBiomimetic96bNow(library, coldFileMb, glyphs, folder); });
}

QFuture<OctaSwarmResult> SpikeCalls::runNativeOcta10bSwarmSpike(const QString &library,
                                                                const QList<GlyphWord> &glyphs,
                                                                const QString &folder)
{
    return startSpikeTask<OctaSwarmResult>([=] { return runOcta10bSwarmNow(library, glyphs, folder); });
}

QFuture<QuadCouncilResult> SpikeCalls::runNativeQuad20bCouncilSpike(const QString &library,
                                                                    const QList<GlyphWord> &glyphs,
                                                                    const QString &folder)
{
    return startSpikeTask<QuadCouncilResult>([=] { return runQuad20bCouncilNow(library, glyphs, folder); });
}

QFuture<SpikeResult> SpikeCalls::runNativeSiliconSpike(const QString &library, GlyphWord firstGlyph,
                                                       GlyphWord secondGlyph, quint32 scale, const QString &folder)
{
    return startSpikeTask<SpikeResult>(
        [=] { return runSiliconSpikeNow(library, firstGlyph, secondGlyph, scale, folder); });
}

quint64 SpikeCalls::buffersAllocatedSoFar()
{
    // The count covers the whole process and is not reset, so a check has to compare the values
    // before and after a run.
    return g_buffersAllocated.load(std::memory_order_relaxed);
}

QString SpikeCalls::errorText(const std::exception_ptr &error)
{
    try
    {
        // Rethrowing is the way to reach the exception's type and text. `error` must hold an
        // exception, because rethrowing a null pointer is undefined.
        std::rethrow_exception(error);
    }
    catch (const std::exception &failure)
    {
        return QString::fromStdString(failure.what());
    }
    catch (...)
    {
        return QStringLiteral("Spike run failed");
    }
}
