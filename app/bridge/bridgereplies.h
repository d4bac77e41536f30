#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <nlohmann/json.hpp>

// The bodies the bridge writes, keys in the order clients and tests expect.
namespace BridgeReplies
{
    struct HealthFacts
    {
        quint16 port = 8072;
        std::optional<QString> loadedModelPath;
        QStringList models;
        bool filesPdf = true;
        bool intents = true;
        bool htmlPreview = true;
        std::optional<QVariantMap> lastApiTurn;
    };
    nlohmann::ordered_json health(const HealthFacts &facts);
    nlohmann::ordered_json modelList(const QStringList &installed, qint64 nowSeconds);

    // {"error": {"message": ...}} with "type" when given.
    nlohmann::ordered_json error(const QString &message, const QString &type = QString());

    // What one finished completion says, for either reply form.
    struct Completion
    {
        QString id;       // "chatcmpl_<ms>"
        qint64 created = 0; // seconds
        QString model;
        QString content;
        nlohmann::ordered_json toolCalls = nlohmann::ordered_json::array();
        qint64 completionTokens = 0;
        // The token limit the turn ran with (0: unknown); reaching it ended the answer.
        qint64 tokenLimit = 0;

        QString finishReason() const;
    };
    // Builds it from the worker's result map and the parsed answer.
    Completion completion(const QVariantMap &result, const QString &requestedModel, bool withTools, qint64 nowMs);

    nlohmann::ordered_json completionObject(const Completion &c);
    // The whole event stream: the answer chunk, the final chunk, [DONE].
    QByteArray eventStream(const Completion &c);
}
