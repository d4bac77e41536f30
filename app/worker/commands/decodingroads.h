#pragma once

#include <functional>

#include <QString>

#include "promptanalysis.h"
#include "worker/workerstate.h"

struct EngineBindings;
struct GenerateCommand;
class NativeHeap;

// The model half of a `generate` turn: one multi-channel call, or the chat
// prefill followed by throttled streaming steps or one burst.
class DecodingRoads
{
public:
    using Clock = std::function<qint64()>;

    DecodingRoads(const EngineBindings &engine, const NativeHeap &heap, QString spoolFile, Clock clockMs, ReplySink sink);

    void run(const GenerateCommand &command, const AnalysisOutcome &analysis, qint64 t0Ms);

    static bool isCodeQuestion(const QString &query);
    static int32_t prefillMode(const GenerateCommand &command);
    static int32_t tokenLimit(const GenerateCommand &command);

    // Streaming updates closer together than this are dropped.
    static constexpr qint64 UpdateIntervalMs = 35;

private:
    void runMultiChannel(const GenerateCommand &command, const AnalysisOutcome &analysis, qint64 t0Ms);
    void runSingleModel(const GenerateCommand &command, const AnalysisOutcome &analysis, qint64 t0Ms);
    void runStreaming(const AnalysisOutcome &analysis, const double *prefillStats, qint64 t0Ms);
    void runBurst(qint64 t0Ms);
    double wallSec(qint64 t0Ms) const;

    const EngineBindings &m_engine;
    const NativeHeap &m_heap;
    QString m_spoolFile;
    Clock m_clockMs;
    ReplySink m_sink;
};
