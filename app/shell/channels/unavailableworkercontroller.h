#pragma once

#include "shell/channels/iworkercontroller.h"

// A controller whose worker never starts: every sender reports that no worker
// could start, and no event ever arrives, so the shell's roads fall back to
// their "no worker" paths. The module uses it when built without the engine
// worker, and tests use it where the shell must not need a worker.
class UnavailableWorkerController final : public IWorkerController
{
    Q_OBJECT

public:
    using IWorkerController::IWorkerController;

    bool isStarted() const override { return false; }
    bool loadModel(const QString &, qint64, const std::optional<QString> &) override { return false; }
    bool loadProxy(const QString &) override { return false; }
    bool generate(const QStringList &, const QStringList &, const QString &, bool, bool, bool, bool, bool,
                  qint64) override
    {
        return false;
    }
    bool generateVeskoMultiLeg(const QStringList &, const QStringList &, qint64, qint64, const QString &,
                               const QString &, const QString &, const QString &, qint64) override
    {
        return false;
    }
    bool runOpenAiComplete(const QStringList &, const QStringList &, const QString &, const QString &, double,
                           qint64, qint64, const QString &) override
    {
        return false;
    }
    void unloadModel() override {}
    void unloadProxy() override {}
    void flushCache() override {}
    void stopChatTurn(qint64) override {}
    void stopApiTurn(const QString &) override {}
    void dispose() override {}
};
