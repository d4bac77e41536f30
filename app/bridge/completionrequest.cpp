/*
 * Turns the raw body of a completion request into a CompletionRequest, or throws. The bytes are
 * checked as UTF-8, then parsed, then read field by field, with defaults for absent optional
 * fields.
 */
#include "completionrequest.h"

#include <algorithm>
#include <cmath>

#include <QStringDecoder>

#include "bridgetexts.h"
#include "common/jsonreader.h"
#include "jsontext.h"

using nlohmann::ordered_json;

namespace
{
    constexpr double MaxTokensBound = 1'000'000'000.0;

    // Moves the list out of the parsed body: no copy of a client's tree.
    ordered_json takeOptionalList(const JsonReader &reader, const char *key)
    {
        const ordered_json *list = reader.optList(key);
        // The cast is sound only because the caller's tree is not const. The move empties the list
        // in that tree, so each key can be taken once.
        return list ? std::move(*const_cast<ordered_json *>(list)) : ordered_json();
    }
}

CompletionRequest parseCompletionRequest(const QByteArray &body)
{
    // Stateless makes a sequence cut off at the end count as an error. Decoding happens on
    // conversion to QString, so hasError() means something only after it.
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(strict.decode(body));
    if (strict.hasError())
        throw std::runtime_error(BridgeTexts::InvalidUtf8.toString().toStdString());

    // Not const: the lists are moved out of it.
    ordered_json value = parseJsonOrThrow(std::string_view(body.constData(), std::size_t(body.size())));
    if (!value.is_object())
        throw NotAnObjectError(BridgeTexts::InvalidJsonPayload.toString().toStdString());

    const JsonReader reader(value);
    CompletionRequest request;
    if (ordered_json messages = takeOptionalList(reader, "messages"); messages.is_array())
        request.messages = std::move(messages);
    request.tools = takeOptionalList(reader, "tools");
    request.model = reader.optString("model").value_or(QString(BridgeTexts::DefaultModel));
    request.temperature = reader.optNumber("temperature").value_or(request.temperature);
    // Clamped before the cast to stay within qint64: 1e30 becomes 1000000000. Zero and negative
    // limits pass through unchanged.
    if (const std::optional<double> maxTokens = reader.optNumber("max_tokens"))
        request.maxTokens = qint64(std::trunc(std::clamp(*maxTokens, -MaxTokensBound, MaxTokensBound)));
    request.stream = reader.optBool("stream").value_or(false);
    return request;
}
