/*
 * Declares the class that lets the shell use the real engine worker through IWorkerController, in
 * the same place where a build without the worker uses an unavailable controller.
 */
#pragma once

#include "shell/channels/iworkercontroller.h"

// A forward declaration is enough for the pointer member, so code that includes this header does
// not pull in the worker's headers.
class MoeWorkerController;

// The shell's worker controller interface over the engine worker's
// MoeWorkerController: calls are passed through, replies re-emitted.
class WorkerControllerAdapter final : public IWorkerController
{
    Q_OBJECT

public:
    explicit WorkerControllerAdapter(QObject *parent = nullptr);
    ~WorkerControllerAdapter() override;

    bool isStarted() const override;
    // The bool results of the senders come from the controller: false means the command was not
    // taken, and the caller should expect no replies for it.
    bool loadModel(const QString &path, qint64 odirectMode, const std::optional<QString> &autoProxyPath) override;
    bool loadProxy(const QString &path) override;
    bool generate(const QStringList &roles, const QStringList &contents, const QString &userQuery, bool autoRoute,
                  bool modelLoaded, bool fromCameraMath, bool evictProxyAfterBurst, bool streamTokens,
                  qint64 turnTag) override;
    bool generateVeskoMultiLeg(const QStringList &legNames, const QStringList &legPaths, qint64 nThreads,
                               qint64 odirectMode, const QString &reconcilerName, const QString &reconcilerPath,
                               const QString &systemPrompt, const QString &userQuery, qint64 turnTag) override;
    bool runOpenAiComplete(const QStringList &roles, const QStringList &contents, const QString &requestId,
                           const QString &requestedModel, double temperature, qint64 maxTokens,
                           qint64 nThreads, const QString &modelsFolder) override;
    void unloadModel() override;
    void unloadProxy() override;
    void flushCache() override;
    // Chat turns are stopped by their numeric tag, API turns by their request identifier; the two
    // are not interchangeable.
    void stopChatTurn(qint64 turnTag) override;
    void stopApiTurn(const QString &requestId) override;
    void dispose() override;

private:
    // Set once in the constructor and not replaced afterwards, which is why the methods use it
    // without a null check.
    MoeWorkerController *m_controller = nullptr; // child
};
