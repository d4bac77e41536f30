#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include "worker/workerstate.h"

struct EngineBindings;
struct GenerateCommand;
class NativeHeap;

// What the engine's prompt analysis found, as the rest of a turn uses it.
struct AnalysisOutcome
{
    qint64 channelMode = 1;
    QString cue;
    bool exactFound = false;
    double exactValue = 0.0;
    double analysisMs = 0.0;
    double workingSetMb = 0.0;
    double slot9 = 0.0;

    bool isVoiceDirect() const;
};

namespace PromptAnalysis
{
    // Runs the analysis (and the carry-over rerun) and sends `stage12_done`
    // when it succeeded. An empty query is not analysed.
    AnalysisOutcome run(const EngineBindings &engine, const NativeHeap &heap, const GenerateCommand &command,
                        const ReplySink &sink);

    // The earlier user turn a short follow-up leans on, or an empty text when
    // the query gets no rerun.
    QString carryOverTurn(const GenerateCommand &command);

    // An integral value as its integer, any other with ten decimals and the
    // trailing zeros and point removed.
    QString exactValueText(double value);
}
