#pragma once

#include <optional>

#include <QVariantMap>

#include "promptanalysis.h"

struct EngineBindings;
struct GenerateVeskoCommand;
class NativeHeap;

// The first half of a multi-leg turn: the engine's prompt analysis with its
// `stage12_done` report, and the answers it gives without any model.
namespace MultiLegAnalysis
{
    struct Outcome
    {
        AnalysisOutcome analysis;
        bool negation = false;
    };

    // Analyses a non-empty query with cue budget 0; a failed analysis sends
    // nothing and leaves the defaults.
    Outcome run(const EngineBindings &engine, const NativeHeap &heap, const GenerateVeskoCommand &command,
                const ReplySink &sink);

    // "VESKO <n>-LEG ... COUNCIL -> <reconciler>".
    QString councilLabel(const GenerateVeskoCommand &command);

    struct Replies
    {
        QVariantMap update;
        QVariantMap done;
    };
    // The answer for an exact value or a voice-direct cue, else nothing.
    std::optional<Replies> directAnswer(const GenerateVeskoCommand &command, const AnalysisOutcome &analysis,
                                        double wallSec);
}
