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

QList<ChatTurnItem> decodeChatSession(QByteArrayView bytes)
{
    try
    {
        // The parser refuses invalid UTF-8, empty and whitespace-only text.
        const std::optional<ordered_json> document = parseJson(bytes);
        if (!document)
            return {};
        const JsonReader reader(*document); // throws unless an object
        const ordered_json *records = reader.optList("messages");
        if (!records)
            return {};
        QList<ChatTurnItem> turns;
        for (const ordered_json &record : *records)
        {
            if (!record.is_object())
                continue;
            ChatTurnItem turn = chatTurnFromJson(record);
            if (!turn.text.trimmed().isEmpty())
                turns.append(std::move(turn));
        }
        return turns;
    }
    catch (...)
    {
        return {};
    }
}
