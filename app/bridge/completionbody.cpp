#include "completionbody.h"

#include "bridgereplies.h"
#include "bridgetexts.h"
#include "jsontext.h"

namespace
{
    QByteArray faultText(const QString &message, const QString &type = QString())
    {
        return jsonOneLine(BridgeReplies::error(message, type)).toUtf8();
    }
}

ReadCompletion readCompletionBody(const QByteArray &body)
{
    ReadCompletion read;
    try
    {
        read.request = parseCompletionRequest(body);
        // Nothing to answer: said at once, not after a model load.
        if (!holdsUserText(read.request.messages))
        {
            read.faultReply = faultText(BridgeTexts::NoUserMessage, BridgeTexts::InvalidRequestType);
            return read;
        }
        read.chat = normalizeOpenAiMessages(read.request.messages, read.request.tools);
        read.hasTools = read.request.hasTools();
        read.request.messages = nlohmann::ordered_json();
        read.request.tools = nlohmann::ordered_json();
    }
    catch (const NotAnObjectError &)
    {
        read.faultReply = faultText(BridgeTexts::InvalidJsonPayload);
    }
    catch (const std::exception &e)
    {
        // Wrong types, bad UTF-8, numbers out of range, too deep: the same
        // request can never succeed.
        read.faultReply = faultText(QString::fromUtf8(e.what()), BridgeTexts::InvalidRequestType);
    }
    return read;
}
