/*
 * Starts the selected benchmark and brings its outcome back into the shell state, and copies the
 * cascade report. executeSpike marks the state as running, picks the call for the mode and hands
 * the future to finishWhenDone, which later stores either a record or an error text and asks for a
 * repaint. The spikeRunning flag ties the two halves together: it is set before the call and
 * cleared on completion, so runs do not overlap. Each mode has its own record field, so a run in
 * one mode leaves the results of the others alone.
 */
#include "shell/spikes/spiketab.h"

#include <memory>

#include <QClipboard>
#include <QGuiApplication>

#include "common/errorhooks.h"
#include "shell/spikes/spikecalls.h"
#include "shell/spikes/spikereport.h"
#include "shell/spikes/spiketexts.h"
#include "shell/state/corvanemainshellstate.h"

namespace
{
    constexpr int kNoticeMs = 2000;

    // One template serves the four record types: the member pointer says which field receives the
    // record. The mode's texts are copied into the continuation, which runs long after this
    // function has returned.
    template <typename Record>
    void finishWhenDone(CorvaneMainShellState &state, QFuture<Record> run,
                        std::shared_ptr<const Record> CorvaneMainShellState::*field, const SpikeModeTexts &texts)
    {
        // The state is the context: a shell that is gone drops the record.
        run.then(&state, [&state, field, texts](QFuture<Record> done) {
            // The continuation takes the future rather than its value, because Qt skips a value
            // continuation when the run failed, and spikeRunning would then stay set.
            ErrorHooks::runGuarded([&] {
                if (!state.isShown())
                    return;
                state.spikeRunning = false;
                try
                {
                    // result() rethrows an exception stored by the run, which leads to the catch
                    // block below; the field is not assigned then, so the earlier record survives.
                    const Record record = done.result();
                    if (record.rc != 0)
                        state.spikeError = QString::fromUtf16(texts.returnedCodeText) + QString::number(record.rc);
                    else
                        state.*field = std::make_shared<const Record>(record);
                }
                catch (...)
                {
                    state.spikeError = SpikeCalls::errorText(std::current_exception());
                }
                state.requestUpdate();
            });
        });
    }
}

void SpikeTab::executeSpike(CorvaneMainShellState &state)
{
    // A second click during a run is dropped here, before it can clear the error or start another
    // call.
    if (state.spikeRunning)
        return;
    // The flag is set and the old error cleared before the library is called, so the repaint shows
    // a run in progress without the last failure.
    state.spikeRunning = true;
    state.spikeError.reset();
    state.requestUpdate();

    const QString library = state.spikeLibraryPath();
    const QString folder = state.benchmarkFolder();
    switch (state.spikeMode)
    {
    case 0:
        finishWhenDone(state,
                       SpikeCalls::runNativeBiomimetic96bSpike(library, quint32(state.bioColdProfile), state.bioGlyphs8,
                                                               folder),
                       &CorvaneMainShellState::bioResult, kSpikeModes[0]);
        break;
    case 1:
        finishWhenDone(state, SpikeCalls::runNativeOcta10bSwarmSpike(library, state.octaGlyphs8, folder),
                       &CorvaneMainShellState::octaResult, kSpikeModes[1]);
        break;
    case 2:
    {
        // With no presets loaded an empty list is passed, since first() on an empty list is not
        // allowed.
        const QList<GlyphWord> glyphs = state.quadPresets.isEmpty() ? QList<GlyphWord>()
                                                                     : state.quadPresets.first().glyphs;
        finishWhenDone(state, SpikeCalls::runNativeQuad20bCouncilSpike(library, glyphs, folder),
                       &CorvaneMainShellState::quadResult, kSpikeModes[2]);
        break;
    }
    // Takes mode 3 and any unexpected value, so spikeRunning never stays set for want of a
    // matching case.
    default:
    {
        const MosaiqPreset pair = state.presets.isEmpty() ? MosaiqPreset() : state.presets.first();
        finishWhenDone(state,
                       SpikeCalls::runNativeSiliconSpike(library, pair.firstGlyph, pair.secondGlyph, 64, folder),
                       &CorvaneMainShellState::dualResult, kSpikeModes[3]);
        break;
    }
    }
}

void SpikeTab::copyBio96bReport(CorvaneMainShellState &state, const Biomimetic96bResult &result)
{
    // bioColdProfile is read at the moment of copying, not at the run: changing the drop-down
    // after a run changes the sizes on the cold line but not the measured figures.
    const QString text = bio96bReportText(result, state.bioColdProfile,
                                          {state.deviceModel, state.socModel, state.androidRelease});
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
    if (state.isShown())
        emit state.noticeRequested(QString::fromUtf16(kReportCopiedNotice), kNoticeMs);
}
