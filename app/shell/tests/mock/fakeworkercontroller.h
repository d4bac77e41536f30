/*
 * Plays the worker's side for shell tests: commands are noted in a CallLog, some with their
 * arguments in lists, and replies go out by hand as workerEvent. Loads and turns pass through
 * start(), which accepts or refuses them and whose result goes back to the shell. A chat reply
 * takes its tag from the recorded calls, so a chat command has to come before sendTurnEvent(). The
 * log is held by reference and must outlive the controller; fakes given the same log show their
 * calls in one common order.
 */
#pragma once

#include <functional>

#include <QMetaMethod>

#include "shell/channels/iworkercontroller.h"
#include "mock/calllog.h"

// The arguments of one chat command as the shell handed them over.
struct FakeGenerateCall
{
    QStringList roles;
    QStringList contents;
    QString userQuery;
    bool autoRoute = false;
    bool modelLoaded = false;
    bool fromCameraMath = false;
    bool evictProxyAfterBurst = false;
    bool streamTokens = false;
    qint64 turnTag = 0;
};

// Filled by position from generateVeskoMultiLeg()'s arguments. Neighbouring fields share a type,
// so swapping two of them would still compile and mix up the recorded values.
struct FakeMultiLegCall
{
    QStringList legNames;
    QStringList legPaths;
    qint64 nThreads = 0;
    qint64 odirectMode = 0;
    QString reconcilerName;
    QString reconcilerPath;
    QString systemPrompt;
    QString userQuery;
    qint64 turnTag = 0;
};

// Records the shell's use of the worker controller; never starts anything.
// Tests play the worker's replies with sendEvent().
class FakeWorkerController final : public IWorkerController
{
    Q_OBJECT

public:
    explicit FakeWorkerController(CallLog &log)
        : m_log(log)
    {
    }

    struct LoadCall
    {
        QString path;
        qint64 odirectMode = 0;
        // Empty optional and empty string stay distinct, so a test can tell "no proxy given" from
        // a blank path.
        std::optional<QString> autoProxyPath;
    };
    QList<LoadCall> loadCalls;
    QStringList proxyLoadPaths;
    QList<FakeGenerateCall> generateCalls;
    QList<FakeMultiLegCall> multiLegCalls;
    // Answers every sender like a controller whose worker cannot start.
    bool refuseCommands = false;

    bool isStarted() const override { return m_started; }
    bool loadModel(const QString &path, qint64 odirectMode, const std::optional<QString> &autoProxyPath) override
    {
        // A refused load leaves no entry, so loadCalls holds accepted loads only.
        if (!refuseCommands)
            loadCalls.append({path, odirectMode, autoProxyPath});
        return start("loadModel");
    }
    bool loadProxy(const QString &path) override
    {
        if (!refuseCommands)
            proxyLoadPaths.append(path);
        return start("loadProxy");
    }
    bool generate(const QStringList &roles, const QStringList &contents, const QString &userQuery, bool autoRoute,
                  bool modelLoaded, bool fromCameraMath, bool evictProxyAfterBurst, bool streamTokens,
                  qint64 turnTag) override
    {
        // Stored before start() decides, so a refused turn can still be inspected and its tag
        // still counts for lastTurnTag(). The braces fill FakeGenerateCall by position.
        generateCalls.append({roles, contents, userQuery, autoRoute, modelLoaded, fromCameraMath,
                              evictProxyAfterBurst, streamTokens, turnTag});
        return start("generate");
    }
    bool generateVeskoMultiLeg(const QStringList &legNames, const QStringList &legPaths, qint64 nThreads,
                               qint64 odirectMode, const QString &reconcilerName, const QString &reconcilerPath,
                               const QString &systemPrompt, const QString &userQuery, qint64 turnTag) override
    {
        multiLegCalls.append({legNames, legPaths, nThreads, odirectMode, reconcilerName, reconcilerPath,
                              systemPrompt, userQuery, turnTag});
        return start("generateVeskoMultiLeg");
    }
    bool runOpenAiComplete(const QStringList &, const QStringList &, const QString &, const QString &, double,
                           qint64, qint64, const QString &) override
    {
        // The arguments are dropped; a test sees just the log line "worker.runOpenAiComplete".
        return start("runOpenAiComplete");
    }
    // This and the calls down to dispose() are logged even while refuseCommands is set, and they
    // leave m_started as it is.
    void unloadModel() override { m_log.add(QStringLiteral("worker.unloadModel")); }
    void unloadProxy() override { m_log.add(QStringLiteral("worker.unloadProxy")); }
    void flushCache() override { m_log.add(QStringLiteral("worker.flushCache")); }
    void stopChatTurn(qint64 turnTag) override { m_log.add(QStringLiteral("worker.stopChatTurn(%1)").arg(turnTag)); }
    void stopApiTurn(const QString &requestId) override { m_log.add(QStringLiteral("worker.stopApiTurn(") + requestId + u')'); }
    void dispose() override
    {
        m_log.add(QStringLiteral("worker.dispose"));
        if (onDispose)
            onDispose();
    }
    std::function<void()> onDispose;

    void sendEvent(const QVariantMap &message) { emit workerEvent(message); }
    // A reply of the last chat command sent, tagged as the worker would.
    void sendTurnEvent(QVariantMap message)
    {
        // Replaces a "turnTag" already in the message; use sendEvent() to play a reply with a
        // stale tag.
        message.insert(QStringLiteral("turnTag"), lastTurnTag());
        emit workerEvent(message);
    }
    qint64 lastTurnTag() const
    {
        // Generate calls take precedence: a multi-leg tag is used while generateCalls is empty,
        // and 0 when both lists are.
        if (!generateCalls.isEmpty())
            return generateCalls.last().turnTag;
        return multiLegCalls.isEmpty() ? 0 : multiLegCalls.last().turnTag;
    }

protected:
    // Subscribing and cancelling show up as connections to workerEvent.
    void connectNotify(const QMetaMethod &signal) override
    {
        // Qt calls this for connections to other signals too, hence the comparison. Each
        // connection adds a line, including one a test makes itself.
        if (signal == QMetaMethod::fromSignal(&IWorkerController::workerEvent))
            m_log.add(QStringLiteral("worker.subscribe"));
    }
    void disconnectNotify(const QMetaMethod &signal) override
    {
        if (signal == QMetaMethod::fromSignal(&IWorkerController::workerEvent))
            m_log.add(QStringLiteral("worker.unsubscribe"));
    }

private:
    bool start(const char *what)
    {
        // Refusal comes before any change: no log line, and isStarted() keeps its value.
        if (refuseCommands)
            return false;
        m_started = true;
        m_log.add(QStringLiteral("worker.") + QLatin1String(what));
        return true;
    }

    CallLog &m_log;
    bool m_started = false;
};
