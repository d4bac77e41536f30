/*
 * Lets shell code written against IWorkerController drive a MoeWorkerController that a test has
 * configured. Requests go straight down to the controller and their results come back unchanged,
 * while its events travel up as the adapter's own signal. The one argument that can differ on the
 * way is the thread count of runOpenAiComplete, which apiTurnThreads replaces when it holds a
 * value.
 */
#pragma once

#include <optional>

#include "shell/channels/iworkercontroller.h"
#include "worker/moeworkercontroller.h"

// The shell's worker interface over a real MoeWorkerController with a test's
// configuration (fake or real engine library, temporary folders).
class TestWorkerAdapter final : public IWorkerController
{
    Q_OBJECT

public:
    // The adapter becomes the controller's QObject parent, so the controller is deleted along with
    // it and m_controller needs no delete.
    explicit TestWorkerAdapter(WorkerConfig config)
        : m_controller(new MoeWorkerController(std::move(config), this))
    {
        // Signal to signal: listeners connect to the interface and need not know which controller
        // is behind it.
        connect(m_controller, &MoeWorkerController::workerEvent, this, &IWorkerController::workerEvent);
    }

    bool isStarted() const override { return m_controller->isStarted(); }
    bool loadModel(const QString &path, qint64 mode, const std::optional<QString> &proxy) override
    {
        return m_controller->loadModel(path, mode, proxy);
    }
    bool loadProxy(const QString &path) override { return m_controller->loadProxy(path); }
    bool generate(const QStringList &roles, const QStringList &contents, const QString &query, bool autoRoute,
                  bool modelLoaded, bool camera, bool evict, bool stream, qint64 turnTag) override
    {
        return m_controller->generate(roles, contents, query, autoRoute, modelLoaded, camera, evict, stream, turnTag);
    }
    bool generateVeskoMultiLeg(const QStringList &names, const QStringList &paths, qint64 threads, qint64 mode,
                               const QString &rName, const QString &rPath, const QString &system, const QString &query,
                               qint64 turnTag) override
    {
        return m_controller->generateVeskoMultiLeg(names, paths, threads, mode, rName, rPath, system, query, turnTag);
    }
    bool runOpenAiComplete(const QStringList &roles, const QStringList &contents, const QString &requestId,
                           const QString &model, double temperature, qint64 maxTokens, qint64 nThreads,
                           const QString &modelsFolder) override
    {
        // With apiTurnThreads at 4 and nThreads at 8 the controller gets 4; unset, it gets 8. A
        // stored 0 counts as set and is sent as 0.
        return m_controller->runOpenAiComplete(roles, contents, requestId, model, temperature, maxTokens,
                                               apiTurnThreads.value_or(nThreads), modelsFolder);
    }
    void unloadModel() override { m_controller->unloadModel(); }
    void unloadProxy() override { m_controller->unloadProxy(); }
    void flushCache() override { m_controller->flushCache(); }
    void stopChatTurn(qint64 turnTag) override { m_controller->stopChatTurn(turnTag); }
    void stopApiTurn(const QString &requestId) override { m_controller->stopApiTurn(requestId); }
    void dispose() override { m_controller->dispose(); }

    // The reference is valid only while the adapter lives.
    MoeWorkerController &controller() const { return *m_controller; }

    // When set, the thread count API turns are sent with in place of the
    // queue's own (a benchmark's earlier setting).
    std::optional<qint64> apiTurnThreads;

private:
    MoeWorkerController *m_controller;
};
