#include "shell/session/chatsessiondocument.h"

#include <exception>
#include <vector>

#include "common/jsonreader.h"
#include "shell/session/chatturnjson.h"

using nlohmann::ordered_json;

namespace
{
    // A record of "messages", read into its turn while the file is parsed,
    // or what reading it threw.
    struct ReadRecord
    {
        ChatTurnItem turn;
        std::exception_ptr error;
    };

    // Parses the file as parseJsonChecked() does, but each record of the
    // top-level "messages" list becomes its turn as soon as it is parsed and
    // leaves only its index in the tree: the whole file is never held as a
    // JSON tree beside its turns, whose freed pieces would stay resident.
    // Other items of the list are dropped (the decode skips them anyway).
    // A record's error is kept and thrown when the decode reaches it, so
    // errors come in the order they always did.
    JsonParse parseSessionFile(QByteArrayView bytes, std::vector<ReadRecord> &records)
    {
        std::string topKey;
        bool inMessages = false;
        const auto callback = [&](int depth, ordered_json::parse_event_t event, ordered_json &parsed) {
            using Event = ordered_json::parse_event_t;
            const bool opens = event == Event::object_start || event == Event::array_start;
            if (opens && depth >= kMaxJsonDepth)
                throw JsonTooDeepError();
            if (depth == 1 && event == Event::key)
                topKey = parsed.get<std::string>();
            else if (depth == 1 && event == Event::array_start)
                inMessages = topKey == "messages";
            else if (depth == 1 && event == Event::array_end)
                inMessages = false;
            else if (depth == 2 && inMessages && event == Event::object_end)
            {
                ReadRecord record;
                try
                {
                    record.turn = chatTurnFromJson(parsed);
                }
                catch (...)
                {
                    record.error = std::current_exception();
                }
                records.push_back(std::move(record));
                parsed = records.size() - 1;
            }
            else if (depth == 2 && inMessages && (event == Event::value || event == Event::array_end))
                return false;
            return true;
        };
        JsonParse parse;
        try
        {
            parse.value = ordered_json::parse(std::string_view(bytes.data(), std::size_t(bytes.size())), callback);
        }
        catch (const JsonTooDeepError &e)
        {
            parse.error = QString::fromUtf8(e.what());
        }
        catch (const std::exception &)
        {
            parse.error = QStringLiteral("not valid JSON");
        }
        return parse;
    }
}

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

ChatSessionDecode decodeChatSessionChecked(QByteArrayView bytes)
{
    ChatSessionDecode decode;
    try
    {
        // The parser refuses invalid UTF-8, empty text and deep nesting.
        std::vector<ReadRecord> read;
        JsonParse document = parseSessionFile(bytes, read);
        if (!document.value)
        {
            decode.error = document.error;
            return decode;
        }
        const JsonReader reader(*document.value); // throws unless an object
        const ordered_json *records = reader.optList("messages");
        if (!records)
            return decode;
        for (const ordered_json &index : *records)
        {
            ReadRecord &record = read.at(index.get<std::size_t>());
            if (record.error)
                std::rethrow_exception(record.error);
            if (!record.turn.text.isBlank())
                decode.turns.append(std::move(record.turn));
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
