#include "shell/session/chatsessiondocument.h"

#include "shell/session/chatturnjson.h"
#include "shell/session/sessionfilesax.h"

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
        // Written record by record, the same bytes as the whole document
        // dumped at once: a save never holds the transcript as a JSON tree
        // and a second text beside the file's bytes.
        constexpr qsizetype kRecordKeysBytes = 400;
        qsizetype estimate = 64;
        for (const ChatTurnItem &turn : messages)
            estimate += turn.text.utf8().size() + kRecordKeysBytes;
        QByteArray text;
        text.reserve(estimate);
        text += "{\"savedAtMs\":";
        text += QByteArray::fromStdString(ordered_json(savedAtMs).dump());
        text += ",\"messages\":[";
        for (qsizetype i = 0; i < messages.size(); ++i)
        {
            if (i > 0)
                text += ',';
            const std::string record = chatTurnToJson(messages.at(i)).dump();
            text.append(record.data(), qsizetype(record.size()));
        }
        text += "]}";
        return text;
    }
    catch (...)
    {
        return std::nullopt;
    }
}

ChatSessionDecode decodeChatSessionChecked(QByteArrayView bytes, const std::atomic<bool> *cancel)
{
    // The reader refuses invalid UTF-8, empty text and deep nesting.
    return readSessionFileText(bytes, cancel);
}

QList<ChatTurnItem> decodeChatSession(QByteArrayView bytes)
{
    return decodeChatSessionChecked(bytes).turns;
}
