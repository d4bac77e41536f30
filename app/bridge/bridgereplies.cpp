/*
 * Builds the JSON bodies and the event stream the bridge answers with. completion() turns the
 * worker's result map into one Completion; completionObject() or eventStream() then writes that
 * value out, so both forms share the identifier, model, tool calls and finish reason. health(),
 * modelList() and error() work from their arguments and the fixed texts alone. Nothing here keeps
 * state between calls, and ordered_json keeps insertion order, so moving a line that adds a key
 * changes the order clients read.
 */
#include "bridgereplies.h"

#include <cmath>

#include "bridgetexts.h"
#include "common/barefilename.h"
#include "common/jsonqt.h"
#include "jsontext.h"
#include "toolcallparser.h"
#include "worker/workerprotocol.h"

using nlohmann::ordered_json;

namespace
{
    using namespace Qt::Literals::StringLiterals;

    // The record's keys in the order clients read them; the record itself is
    // made by the shell when the worker's reply arrives.
    constexpr const char *LastTurnKeys[] = {"requestId", "model", "genTokens", "sweeps", "tokPerSec", "streamedMb",
                                            "avgOdirectMbS", "hotCacheHitPct", "hotCacheUsedMb", "elasticRollingMb",
                                            "wallSec", "vmRssMb", "error"};

    ordered_json chunkHead(const BridgeReplies::Completion &c)
    {
        return {{"id", c.id}, {"object", "chat.completion.chunk"}, {"created", c.created}, {"model", c.model}};
    }

    // Frames one server-sent event: the blank line ends it. The payload must hold no raw line
    // break, which would cut the data field short; hence oneLine() for the JSON chunks.
    QByteArray event(const QByteArray &payload)
    {
        return "data: " + payload + "\n\n";
    }

    QByteArray oneLine(const ordered_json &value)
    {
        return jsonOneLine(value).toUtf8();
    }
}

ordered_json BridgeReplies::health(const HealthFacts &facts)
{
    ordered_json models = ordered_json::array();
    for (const QString &name : facts.models)
        models.push_back(name);
    // With no model loaded, loaded_model is still present, as null; last_api_turn, by contrast, is
    // left out altogether until there is a record.
    ordered_json h = {
        {"ok", true},
        {"version", BridgeTexts::HealthVersion.toString()},
        {"app_version", BridgeTexts::HealthAppVersion.toString()},
        {"bridge_port", facts.port},
        {"loaded_model", facts.loadedModelPath ? ordered_json(lastPathSegment(*facts.loadedModelPath)) : ordered_json()},
        {"models", models},
        {"plugins", {{"files_pdf", facts.filesPdf}, {"intents", facts.intents}, {"html_preview", facts.htmlPreview}}},
    };
    if (facts.lastApiTurn)
    {
        ordered_json turn = ordered_json::object();
        for (const char *key : LastTurnKeys)
        {
            // Keys the record lacks are skipped rather than written as null, and keys outside the
            // list never reach the client.
            const QString name = QString::fromLatin1(key);
            if (facts.lastApiTurn->contains(name))
                turn[key] = jsonFromVariant(facts.lastApiTurn->value(name));
        }
        h["last_api_turn"] = turn;
    }
    return h;
}

ordered_json BridgeReplies::modelList(const QStringList &installed, const qint64 nowSeconds)
{
    ordered_json data = ordered_json::array();
    const auto entry = [nowSeconds](const QString &id) {
        return ordered_json {{"id", id}, {"object", "model"}, {"created", nowSeconds}, {"owned_by", BridgeTexts::ModelOwner.toString()}};
    };
    // Aliases come first. Names are not compared, so an installed model named like an alias gets
    // an entry of its own.
    for (const QLatin1StringView alias : BridgeTexts::ModelAliases)
        data.push_back(entry(alias.toString()));
    for (const QString &name : installed)
        data.push_back(entry(name));
    return {{"object", "list"}, {"data", data}};
}

ordered_json BridgeReplies::error(const QString &message, const QString &type)
{
    ordered_json inner = {{"message", message}};
    if (!type.isEmpty())
        inner["type"] = type;
    return {{"error", inner}};
}

QString BridgeReplies::Completion::finishReason() const
{
    // Tool calls win over the limit: a turn that used 2048 of 2048 tokens but holds a call reports
    // tool_calls. Without calls it reports length, and with an unknown limit of 0 it reports stop.
    if (!toolCalls.empty())
        return u"tool_calls"_s;
    return ((tokenLimit > 0) && (completionTokens >= tokenLimit)) ? u"length"_s : u"stop"_s;
}

BridgeReplies::Completion BridgeReplies::completion(const QVariantMap &result, const QString &requestedModel,
                                                    const bool withTools, const qint64 nowMs)
{
    Completion c;
    const QString text = result.value(WorkerKey::Text).toString();
    // Only a request that offered tools has its answer parsed for calls; otherwise any call markup
    // stays in the content as plain text.
    if (withTools)
    {
        ParsedToolCalls parsed = parseOpenAiToolCalls(text, nowMs);
        c.content = parsed.content;
        c.toolCalls = std::move(parsed.toolCalls);
    }
    else
    {
        c.content = text.trimmed();
    }
    const QVariant model = result.value(WorkerKey::Model);
    c.model = model.isNull() ? requestedModel : model.toString();
    const double tokens = result.value(WorkerKey::GenTokens).toDouble();
    // Converting a double beyond qint64's range is undefined, so the count is clamped first. NaN
    // and infinity become 0, as does a missing count; 12.9 becomes 12.
    c.completionTokens = std::isfinite(tokens) ? qint64(std::trunc(std::clamp(tokens, -1e15, 1e15))) : 0;
    c.tokenLimit = result.value(WorkerKey::TokenLimit).toLongLong();
    c.id = u"chatcmpl_"_s + QString::number(nowMs);
    c.created = nowMs / 1000;
    return c;
}

ordered_json BridgeReplies::completionObject(const Completion &c)
{
    ordered_json message = {{"role", "assistant"}};
    // Content is null only when tool calls stand in for it; an empty answer without calls stays an
    // empty string.
    message["content"] = (!c.toolCalls.empty() && c.content.isEmpty()) ? ordered_json() : ordered_json(c.content);
    if (!c.toolCalls.empty())
        message["tool_calls"] = c.toolCalls;
    // Prompt tokens are not counted here but written as 0, so the total equals the completion
    // tokens.
    return {
        {"id", c.id},
        {"object", "chat.completion"},
        {"created", c.created},
        {"model", c.model},
        {"choices", ordered_json::array({{{"index", 0}, {"message", message}, {"finish_reason", c.finishReason()}}})},
        {"usage", {{"prompt_tokens", 0}, {"completion_tokens", c.completionTokens}, {"total_tokens", c.completionTokens}}},
    };
}

QByteArray BridgeReplies::eventStream(const Completion &c)
{
    ordered_json delta = {{"role", "assistant"}};
    if (!c.content.isEmpty())
        delta["content"] = c.content;
    if (!c.toolCalls.empty())
    {
        ordered_json calls = ordered_json::array();
        int index = 0;
        for (const ordered_json &call : c.toolCalls)
        {
            // Streamed calls carry their position, which the plain reply's calls do not get here:
            // two calls become index 0 and 1, each followed by its own keys.
            ordered_json indexed = {{"index", index++}};
            for (const auto &[key, value] : call.items())
                indexed[key] = value;
            calls.push_back(indexed);
        }
        delta["tool_calls"] = calls;
    }
    ordered_json answer = chunkHead(c);
    // The whole answer travels in one chunk with a null finish reason; the reason follows in the
    // final chunk, whose delta is empty.
    answer["choices"] = ordered_json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", nullptr}}});
    ordered_json final = chunkHead(c);
    final["choices"] = ordered_json::array({{{"index", 0}, {"delta", ordered_json::object()}, {"finish_reason", c.finishReason()}}});
    return event(oneLine(answer)) + event(oneLine(final)) + event("[DONE]");
}
