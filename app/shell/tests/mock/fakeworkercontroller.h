#pragma once

#include <QMetaMethod>

#include "shell/channels/iworkercontroller.h"
#include "mock/calllog.h"

// Records the shell's use of the worker controller; never starts anything.
class FakeWorkerController final : public IWorkerController
{
    Q_OBJECT

public:
    explicit FakeWorkerController(CallLog &log)
        : m_log(log)
    {
    }

    bool isStarted() const override { return m_started; }
    bool loadModel(const QString &, qint64, const std::optional<QString> &) override { return start("loadModel"); }
    bool loadProxy(const QString &) override { return start("loadProxy"); }
    bool generate(const QStringList &, const QStringList &, const QString &, bool, bool, bool, bool, bool) override
    {
        return start("generate");
    }
    bool generateVeskoMultiLeg(const QStringList &, const QStringList &, qint64, qint64, const QString &,
                               const QString &, const QString &, const QString &) override
    {
        return start("generateVeskoMultiLeg");
    }
    bool runOpenAiComplete(const QStringList &, const QStringList &, const QString &, const QString &, double,
                           qint64, qint64) override
    {
        return start("runOpenAiComplete");
    }
    void unloadModel() override { m_log.add(QStringLiteral("worker.unloadModel")); }
    void unloadProxy() override { m_log.add(QStringLiteral("worker.unloadProxy")); }
    void flushCache() override { m_log.add(QStringLiteral("worker.flushCache")); }
    void requestAbortDirect() override { m_log.add(QStringLiteral("worker.requestAbortDirect")); }
    void dispose() override { m_log.add(QStringLiteral("worker.dispose")); }

    void sendEvent(const QVariantMap &message) { emit workerEvent(message); }

protected:
    // Subscribing and cancelling show up as connections to workerEvent.
    void connectNotify(const QMetaMethod &signal) override
    {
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
        m_started = true;
        m_log.add(QStringLiteral("worker.") + QLatin1String(what));
        return true;
    }

    CallLog &m_log;
    bool m_started = false;
};
