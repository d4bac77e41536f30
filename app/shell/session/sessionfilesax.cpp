#include "shell/session/sessionfilesax.h"

#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/jsonreader.h"
#include "shell/session/chatturnjson.h"

using nlohmann::ordered_json;

namespace
{
    // An empty value of the type `value` has: where only the type of a value
    // decides what happens (an error names it), its contents are not kept.
    ordered_json standInFor(ordered_json::value_t type)
    {
        return ordered_json(type);
    }

    // What JsonReader says of a value of this type where `key` (or the
    // document itself, for an empty key) wants another.
    std::string shapeError(std::string_view key, ordered_json::value_t type)
    {
        try
        {
            if (key.empty())
                (void)JsonReader(standInFor(type));
            else
                (void)JsonReader(ordered_json {{std::string(key), standInFor(type)}}).optList(key);
        }
        catch (const std::exception &e)
        {
            return e.what();
        }
        return {};
    }

    // The parser's events, placed by how many containers are open:
    //   depth 0  the document, which must be an object;
    //   depth 1  its values: those of "messages" are lists of records (every
    //            such list counts, in file order; null is none);
    //   depth 2  the items of such a list: objects are records, others skipped;
    //   depth 3  a record's values: those of the keys a turn reads are kept,
    //            a container only as an empty one of its type.
    // Everything deeper is only checked (syntax, nesting) and dropped, so a
    // record holds at most a turn's keys and is read in its own bytes' time.
    class SessionSax
    {
    public:
        explicit SessionSax(const std::atomic<bool> *cancel)
            : m_cancel(cancel)
        {
        }

        bool null() { return value(ordered_json(nullptr)); }
        bool boolean(bool v) { return value(ordered_json(v)); }
        bool number_integer(ordered_json::number_integer_t v) { return value(ordered_json(v)); }
        bool number_unsigned(ordered_json::number_unsigned_t v) { return value(ordered_json(v)); }
        bool number_float(ordered_json::number_float_t v, const ordered_json::string_t &) { return value(ordered_json(v)); }
        bool string(ordered_json::string_t &v) { return value(ordered_json(std::move(v))); }
        bool binary(ordered_json::binary_t &) { return value(ordered_json(ordered_json::value_t::binary)); } // never in JSON text
        bool start_object(std::size_t) { return open(ordered_json::value_t::object); }
        bool start_array(std::size_t) { return open(ordered_json::value_t::array); }
        bool end_object() { return close(); }
        bool end_array() { return close(); }

        bool key(ordered_json::string_t &name)
        {
            if (m_depth == 1)
                m_topKey = std::move(name);
            else if (m_depth == 3 && m_inRecord)
            {
                m_keepRecordValue = isChatTurnKey(name);
                m_recordKey = std::move(name);
            }
            return true;
        }

        bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &)
        {
            m_syntaxError = true;
            return false;
        }

        ChatSessionDecode result() &&
        {
            ChatSessionDecode decode;
            decode.cancelled = m_cancelled;
            if (m_cancelled)
                decode.error = QStringLiteral("the restore was stopped");
            else if (m_tooDeep)
                decode.error = QString::fromUtf8(JsonTooDeepError().what());
            else if (m_syntaxError)
                decode.error = QStringLiteral("not valid JSON");
            else if (!m_shapeError.empty())
                decode.error = QString::fromStdString(m_shapeError);
            else if (!m_recordError.isEmpty())
                decode.error = m_recordError;
            else
                decode.turns = std::move(m_turns);
            return decode;
        }

    private:
        bool value(ordered_json v)
        {
            if (m_depth == 0)
                noteDocumentType(v.type());
            else if (m_depth == 1)
                noteTopValue(v.type());
            else if (m_depth == 3 && m_inRecord && m_keepRecordValue)
                m_record[m_recordKey] = std::move(v);
            return true;
        }

        bool open(ordered_json::value_t type)
        {
            if (stopAsked())
                return false;
            // As parseJsonChecked(): at most kMaxJsonDepth containers open.
            if (m_depth >= kMaxJsonDepth)
            {
                m_tooDeep = true;
                return false;
            }
            if (m_depth == 0)
                noteDocumentType(type);
            else if (m_depth == 1)
                m_inMessages = noteTopValue(type);
            else if (m_depth == 2 && m_inMessages && type == ordered_json::value_t::object)
            {
                m_inRecord = true;
                m_record = ordered_json::object();
            }
            else if (m_depth == 3 && m_inRecord && m_keepRecordValue)
                m_record[m_recordKey] = standInFor(type);
            ++m_depth;
            return true;
        }

        bool close()
        {
            if (stopAsked())
                return false;
            --m_depth;
            if (m_depth == 2 && m_inRecord)
                endRecord();
            else if (m_depth == 1)
                m_inMessages = false;
            return true;
        }

        void noteDocumentType(ordered_json::value_t type)
        {
            if (type != ordered_json::value_t::object)
                m_shapeError = shapeError({}, type);
        }

        // True when the value is a list of records.
        bool noteTopValue(ordered_json::value_t type)
        {
            if (m_topKey != "messages" || !m_shapeError.empty())
                return false;
            if (type == ordered_json::value_t::array)
                return true;
            if (type != ordered_json::value_t::null)
                m_shapeError = shapeError(m_topKey, type);
            return false;
        }

        void endRecord()
        {
            m_inRecord = false;
            // After the first bad record the file fails whatever follows.
            if (!m_recordError.isEmpty())
                return;
            try
            {
                ChatTurnItem turn = chatTurnFromJson(m_record);
                if (!turn.text.isBlank())
                    m_turns.append(std::move(turn));
            }
            catch (const std::exception &e)
            {
                m_recordError = QString::fromUtf8(e.what());
            }
            catch (...)
            {
                m_recordError = QStringLiteral("not a session file");
            }
        }

        // Looked at every few thousand containers: the flag costs nothing
        // then, and a stop still comes within a fraction of a millisecond.
        bool stopAsked()
        {
            constexpr unsigned kEventsPerLook = 4096;
            if (!m_cancel || ++m_events % kEventsPerLook != 0 || !m_cancel->load(std::memory_order_relaxed))
                return false;
            m_cancelled = true;
            return true;
        }

        const std::atomic<bool> *m_cancel;
        unsigned m_events = 0;
        int m_depth = 0;
        std::string m_topKey;
        bool m_inMessages = false;
        bool m_inRecord = false;
        ordered_json m_record;
        std::string m_recordKey;
        bool m_keepRecordValue = false;
        QList<ChatTurnItem> m_turns;

        bool m_syntaxError = false;
        bool m_tooDeep = false;
        bool m_cancelled = false;
        std::string m_shapeError;
        QString m_recordError;
    };
}

ChatSessionDecode readSessionFileText(QByteArrayView bytes, const std::atomic<bool> *cancel)
{
    SessionSax sax(cancel);
    try
    {
        ordered_json::sax_parse(std::string_view(bytes.data(), std::size_t(bytes.size())), &sax);
    }
    catch (...)
    {
        ChatSessionDecode decode;
        decode.error = QStringLiteral("not a session file");
        return decode;
    }
    return std::move(sax).result();
}
