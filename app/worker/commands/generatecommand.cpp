// The `generate` command: the engine's prompt analysis, the answers that need
// no model, then one of the decoding roads.
#include <exception>

#include "companionpaths.h"
#include "decodingroads.h"
#include "directanswers.h"
#include "engineworker.h"
#include "generatetexts.h"
#include "promptanalysis.h"
#include "workercommands.h"
#include "workerprotocol.h"

void EngineWorker::runGenerate(const QVariantMap &message)
{
    const GenerateCommand command = GenerateCommand::fromMessage(message);
    const qint64 t0 = m_config.clockMs();
    const ReplySink sink = [this](const QVariantMap &m) { send(m); };
    // Only a burst writes the spool; on every other road the shell's heartbeat
    // would read the last burst's answer as this turn's.
    CompanionPaths::emptySpoolFile(m_config.spoolFile);
    try
    {
        const AnalysisOutcome analysis = PromptAnalysis::run(m_binder.bindings(), m_heap, command, sink);
        if (const auto direct = DirectAnswers::choose(command, analysis, t0, m_config.clockMs))
        {
            send(direct->update);
            send(direct->done);
            return;
        }
        DecodingRoads(m_binder.bindings(), m_heap, m_config.spoolFile, m_config.clockMs, sink).run(command, analysis, t0);
    }
    catch (const std::exception &e)
    {
        // The buffers of the failed step are already freed by their owners.
        send({{WorkerReply::Field, QString(WorkerReply::GenDone)},
              {WorkerKey::ErrorText, QString(GenerateTexts::GenerationException) + QString::fromLocal8Bit(e.what())},
              {WorkerKey::FullText, QString()}});
    }
}
