#include "shell/session/chatsessiondocument.h"

#include "common/jsonreader.h"
#include "shell/session/chatturnjson.h"

using nlohmann::ordered_json;

QString chatSessionFilePath(const QString &sandboxDir)
{
    return sandboxDir + u'/' + QLatin1String(kChatSessionFileName);
}

QString latestReportFilePath(const QString &sandboxDir)
{
    return sandboxDir + u'/' + QLatin1String(kLatestReportFileName);
}

std::optional<QByteArray> encodeChatSession(const QList<ChatTurnItem> &messages, qint64 savedAtMs)
{
    try
    {
        ordered_json document = ordered_json::object();
        document["savedAtMs"] = savedAtMs;
        ordered_json turns = ordered_json::array();
        for (const ChatTurnItem &turn : messages)
            turns.push_back(chatTurnToJson(turn));
        document["messages"] = std::move(turns);
        const std::string text = document.dump();
        return QByteArray(text.data(), qsizetype(text.size()));
    }
    catch (...)
    {
        return std::nullopt;
    }
}

ChatSessionDecode decodeChatSessionChecked(QByteArrayView bytes)
{
    ChatSessionDecode decode;
    try
    {
        // The parser refuses invalid UTF-8, empty text and deep nesting.
        JsonParse document = parseJsonChecked(bytes);
        if (!document.value)
        {
            decode.error = document.error;
            return decode;
        }
        const JsonReader reader(*document.value); // throws unless an object
        const ordered_json *records = reader.optList("messages");
        if (!records)
            return decode;
        for (const ordered_json &record : *records)
        {
            if (!record.is_object())
                continue;
            ChatTurnItem turn = chatTurnFromJson(record);
            if (!turn.text.trimmed().isEmpty())
                decode.turns.append(std::move(turn));
        }
    }
    catch (const std::exception &e)
    {
        decode.turns.clear();
        decode.error = QString::fromUtf8(e.what());
    }
    catch (...)
    {
        decode.turns.clear();
        decode.error = QStringLiteral("not a session file");
    }
    return decode;
}

QList<ChatTurnItem> decodeChatSession(QByteArrayView bytes)
{
    return decodeChatSessionChecked(bytes).turns;
}
