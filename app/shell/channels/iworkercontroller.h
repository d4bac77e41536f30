#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// What the shell needs of the engine worker's controller. The shell talks to
// it only through this, so tests drive the shell with a fake; the module
// adapts the real controller to it.
class IWorkerController : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~IWorkerController() override = default;

    virtual bool isStarted() const = 0;

    // Senders that start the worker on first use; false when no worker could
    // be started or after dispose(). A chat turn's turnTag (above 0) comes
    // back in every reply of that turn.
    virtual bool loadModel(const QString &path, qint64 odirectMode, const std::optional<QString> &autoProxyPath) = 0;
    virtual bool loadProxy(const QString &path) = 0;
    virtual bool generate(const QStringList &roles, const QStringList &contents, const QString &userQuery,
                          bool autoRoute, bool modelLoaded, bool fromCameraMath, bool evictProxyAfterBurst,
                          bool streamTokens, qint64 turnTag) = 0;
    virtual bool generateVeskoMultiLeg(const QStringList &legNames, const QStringList &legPaths, qint64 nThreads,
                                       qint64 odirectMode, const QString &reconcilerName,
                                       const QString &reconcilerPath, const QString &systemPrompt,
                                       const QString &userQuery, qint64 turnTag) = 0;
    // modelsFolder: where the turn looks for models while none is loaded.
    virtual bool runOpenAiComplete(const QStringList &roles, const QStringList &contents, const QString &requestId,
                                   const QString &requestedModel, double temperature, qint64 maxTokens,
                                   qint64 nThreads, const QString &modelsFolder) = 0;

    // Dropped while no worker runs.
    virtual void unloadModel() = 0;
    virtual void unloadProxy() = 0;
    virtual void flushCache() = 0;

    // Stops the chat turn sent with this tag, or the API turn with this
    // request identifier, and no other turn: one still waiting is answered as
    // stopped without running, one that ended is left alone. Never fails visibly.
    virtual void stopChatTurn(qint64 turnTag) = 0;
    virtual void stopApiTurn(const QString &requestId) = 0;
    // Stops the engine and ends the worker; sends no unload.
    virtual void dispose() = 0;

signals:
    // Every reply map of the worker, in arrival order.
    void workerEvent(const QVariantMap &message);
};
