// The `generate_vesko` command: one query of the flight deck's multi-leg
// route. Analyses the query, answers an exact value or a voice cue at once,
// otherwise picks and mounts the model for the query's class and answers by
// the center-tap road or the two-turn road, with a think trace of its choices.
#include <exception>

#include <QFileInfo>

#include "centertaproad.h"
#include "engineworker.h"
#include "enginesymbols.h"
#include "flightdecktrace.h"
#include "multileganalysis.h"
#include "multilegchoice.h"
#include "multilegtables.h"
#include "twoturnroad.h"
#include "workercommands.h"
#include "workerprotocol.h"
#include "workerreplies.h"

using MultiLegChoice::QueryClass;

namespace
{
    constexpr qint64 SecondaryContext = 6144;
    constexpr qint64 SecondaryThreads = 8;

    QVariantMap failed(const QString &error)
    {
        return {{WorkerReply::Field, QString(WorkerReply::GenDone)}, {WorkerKey::ErrorText, error},
                {WorkerKey::FullText, QString()}};
    }
}

void EngineWorker::runGenerateVesko(const QVariantMap &message)
{
    const GenerateVeskoCommand command = GenerateVeskoCommand::fromMessage(message);
    const qint64 t0 = m_config.clockMs();
    const ReplySink sink = [this](const QVariantMap &m) { send(m); };
    try
    {
        const EngineBindings &engine = m_binder.bindings();
        const MultiLegAnalysis::Outcome analysed = MultiLegAnalysis::run(engine, m_heap, command, sink);
        const AnalysisOutcome &analysis = analysed.analysis;
        if (const auto direct = MultiLegAnalysis::directAnswer(command, analysis, double(m_config.clockMs() - t0) / 1000.0))
        {
            send(direct->update);
            send(direct->done);
            return;
        }

        const MultiLegChoice::Route route = MultiLegChoice::classify(command.userQuery);
        const QString base = MultiLegChoice::baseModel(command.legPaths, command.reconcilerPath, m_state.loadedModelPath);
        const MultiLegChoice::Target target = MultiLegChoice::target(route, base, m_mounter.resolve(base), m_config.phoneModelsFolder);

        FlightDeckTrace trace(analysis, t0, m_config.clockMs);
        trace.add(MultiLegTables::FlightDeckLine.toString().arg(route.label, target.name));
        if (analysed.negation && (route.queryClass != QueryClass::Code))
            trace.add(MultiLegTables::NegationGuardLine.toString());

        if (!m_state.secondaryLoaded && engine.cv_g72_03)
        {
            const QString resolvedTarget = m_mounter.resolve(target.path);
            for (const auto &candidate : MultiLegTables::SecondaryCandidates)
            {
                const QString folder = candidate.inPhoneFolder ? m_config.phoneModelsFolder : target.folder;
                const QString path = folder + u'/' + candidate.fileName;
                if (!QFileInfo::exists(path) || (m_mounter.resolve(path) == resolvedTarget))
                    continue;
                // A file that failed before is not loaded again on every turn.
                if (!m_mounter.secondaryFailedBefore(path))
                    m_mounter.runProxyLoadHelper(path, SecondaryContext, SecondaryThreads, true);
                break;
            }
        }
        if (engine.cv_g72_19_set_elastic_tier)
            engine.cv_g72_19_set_elastic_tier(route.elasticTier, route.elasticWidth);

        send(trace.progress(0, 0.0, 1, MultiLegTables::MountingLine.toString().arg(target.name)));
        if (!m_mounter.ensurePinnedModel(target.path, command.nThreads))
            return send(failed(MultiLegTables::MountFailed + target.path));

        const auto stopped = [this] { return m_stops->isStopped(m_turn); };
        // A stop that came while the model was mounting.
        if (stopped())
            return send(WorkerReplies::genDoneStopped());

        const MultiLegTurn turn {engine, m_heap, sink, m_config.spoolFile, trace, command.userQuery, target.name, stopped};
        if ((route.queryClass != QueryClass::Code) && engine.cv_g72_23_centertap_phantom_burst
            && (CenterTapRoad::run(turn) == CenterTapRoad::Outcome::Answered))
            return;
        TwoTurnRoad::run(turn, {route.queryClass == QueryClass::Code, command.systemPrompt, command.temperature, analysis.cue});
    }
    catch (const std::exception &e)
    {
        // The buffers of the failed step are already freed by their owners.
        send(failed(MultiLegTables::CommandException + QString::fromLocal8Bit(e.what())));
    }
    catch (...)
    {
        send(failed(MultiLegTables::CommandException + QStringLiteral("unknown exception")));
    }
}
