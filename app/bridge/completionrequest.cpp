#include "completionrequest.h"

#include <algorithm>
#include <cmath>

#include <QStringDecoder>

#include "bridgetexts.h"
#include "common/jsonreader.h"

using nlohmann::ordered_json;

namespace
{
    constexpr double MaxTokensBound = 1'000'000'000.0;

    ordered_json optionalList(const JsonReader &reader, const char *key)
    {
        const ordered_json *list = reader.optList(key);
        return list ? *list : ordered_json();
    }
}

CompletionRequest parseCompletionRequest(const QByteArray &body)
{
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(strict.decode(body));
    if (strict.hasError())
        throw std::runtime_error(BridgeTexts::InvalidUtf8.toString().toStdString());

    const ordered_json value = ordered_json::parse(body.constBegin(), body.constEnd());
    if (!value.is_object())
        throw NotAnObjectError(BridgeTexts::InvalidJsonPayload.toString().toStdString());

    const JsonReader reader(value);
    CompletionRequest request;
    if (const ordered_json messages = optionalList(reader, "messages"); messages.is_array())
        request.messages = messages;
    request.tools = optionalList(reader, "tools");
    request.model = reader.optString("model").value_or(QString(BridgeTexts::DefaultModel));
    request.temperature = reader.optNumber("temperature").value_or(request.temperature);
    if (const std::optional<double> maxTokens = reader.optNumber("max_tokens"))
        request.maxTokens = qint64(std::trunc(std::clamp(*maxTokens, -MaxTokensBound, MaxTokensBound)));
    request.stream = reader.optBool("stream").value_or(false);
    return request;
}
