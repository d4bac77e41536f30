#pragma once

#include <QFuture>
#include <QList>
#include <QString>
#include <QtGlobal>

#include "shell/presets/glyphword.h"
#include "shell/records/spikeresults.h"

// One benchmark run of the outside spike library: open the library, bind
// the one export (both before anything is allocated), fill the buffers, call
// it and map its slots to a record. The library is opened by full path (the
// loader does not search the executable's folder) and never closed.
//
// The *Now functions run on the calling thread and throw SpikeRunError; the
// runNative* functions run them in a short-lived pool task and hand the
// record, or the error, back through the future. Runs are not serialised:
// each has its own buffers.
namespace SpikeCalls
{
    // <folder of the executable>/libcorvane_pingpong.so
    QString defaultLibraryPath();

    Biomimetic96bResult runBiomimetic96bNow(const QString &library, quint32 coldFileMb,
                                            const QList<GlyphWord> &glyphs, const QString &folder);
    OctaSwarmResult runOcta10bSwarmNow(const QString &library, const QList<GlyphWord> &glyphs, const QString &folder);
    QuadCouncilResult runQuad20bCouncilNow(const QString &library, const QList<GlyphWord> &glyphs,
                                           const QString &folder);
    // The caller gives the scale third; the export takes it second.
    SpikeResult runSiliconSpikeNow(const QString &library, GlyphWord firstGlyph, GlyphWord secondGlyph,
                                   quint32 scale, const QString &folder);

    QFuture<Biomimetic96bResult> runNativeBiomimetic96bSpike(const QString &library, quint32 coldFileMb,
                                                             const QList<GlyphWord> &glyphs, const QString &folder);
    QFuture<OctaSwarmResult> runNativeOcta10bSwarmSpike(const QString &library, const QList<GlyphWord> &glyphs,
                                                        const QString &folder);
    QFuture<QuadCouncilResult> runNativeQuad20bCouncilSpike(const QString &library, const QList<GlyphWord> &glyphs,
                                                            const QString &folder);
    QFuture<SpikeResult> runNativeSiliconSpike(const QString &library, GlyphWord firstGlyph, GlyphWord secondGlyph,
                                               quint32 scale, const QString &folder);

    // How many runs got as far as allocating their buffers, for the check
    // that a failed bind allocates nothing.
    quint64 buffersAllocatedSoFar();

    // The text of a failed run's exception, for the error box and status lines.
    QString errorText(const std::exception_ptr &error);
}
