#pragma once

#include <chrono>
#include <thread>
#include <vector>

#include <QList>
#include <QVariantMap>

#include "shell/channels/iworkercontroller.h"

// A worker controller that records the API commands it is handed and lets the
// test answer them (or answers at once, through `autoAnswer`).
class FakeApiWorker final : public IWorkerController
{
    Q_OBJECT

public:
    struct Sent
    {
        QStringList roles;
        QStringList contents;
        QString requestId;
        QString model;
        double temperature = 0.0;
        qint64 maxTokens = 0;
        qint64 nThreads = 0;
        QString modelsFolder;
    };

    QList<Sent> sent;
    // The request identifiers of the API turns stopped, in order.
    QStringList stoppedApiTurns;
    int chatStops = 0;
    bool refuseToStart = false;
    // Sent as the result's token limit when above 0 (the fake answers 7 tokens).
    qint64 tokenLimit = 0;
    // When set, results say the engine took this long (the time without a model load).
    std::optional<double> engineSec;
    // When set, every command is answered with this text on the next event-loop turn.
    std::optional<QString> autoAnswer;
    // When set, every command is answered with its last message's text after
    // this many ms, from a thread of its own, as the engine's worker thread
    // answers while the bridge has long returned from the request.
    std::optional<int> echoFromThreadAfterMs;

    ~FakeApiWorker() override { m_answerThreads.clear(); } // joins them

    bool isStarted() const override { return !sent.isEmpty(); }
    bool loadModel(const QString &, qint64, const std::optional<QString> &) override { return true; }
    bool loadProxy(const QString &) override { return true; }
    bool generate(const QStringList &, const QStringList &, const QString &, bool, bool, bool, bool, bool, qint64) override { return true; }
    bool generateVeskoMultiLeg(const QStringList &, const QStringList &, qint64, qint64, const QString &, const QString &,
                               const QString &, const QString &, qint64) override
    {
        return true;
    }
    bool runOpenAiComplete(const QStringList &roles, const QStringList &contents, const QString &requestId,
                           const QString &model, double temperature, qint64 maxTokens, qint64 nThreads,
                           const QString &modelsFolder) override
    {
        if (refuseToStart)
            return false;
        sent.append({roles, contents, requestId, model, temperature, maxTokens, nThreads, modelsFolder});
        if (autoAnswer)
        {
            const QString text = *autoAnswer;
            QMetaObject::invokeMethod(this, [this, requestId, text] { answer(requestId, text); }, Qt::QueuedConnection);
        }
        else if (echoFromThreadAfterMs)
        {
            const QString text = contents.isEmpty() ? QString() : contents.last();
            m_answerThreads.emplace_back([this, requestId, text, delay = *echoFromThreadAfterMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                answer(requestId, text);
            });
        }
        return true;
    }
    void unloadModel() override {}
    void unloadProxy() override {}
    void flushCache() override {}
    void stopChatTurn(qint64) override { ++chatStops; }
    void stopApiTurn(const QString &requestId) override { stoppedApiTurns.append(requestId); }
    void dispose() override {}

    void answer(const QString &requestId, const QString &text, const QVariant &error = QVariant())
    {
        QVariantMap result = {{"type", "openai_result"}, {"requestId", requestId}, {"text", text}, {"model", "m.gguf"},
                              {"genTokens", qint64(7)}, {"error", error}};
        if (tokenLimit > 0)
            result.insert("tokenLimit", tokenLimit);
        if (engineSec)
            result.insert("engineSec", *engineSec);
        emit workerEvent(result);
    }
    void send(const QVariantMap &reply) { emit workerEvent(reply); }

private:
    std::vector<std::jthread> m_answerThreads;
};
