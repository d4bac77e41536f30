/*
 * Turns one chat turn into a JSON object and back. Writing puts out the same keys in the same
 * order for each turn; reading fills in a default for an absent key and lets a type error reach
 * the caller as an exception. The key test takes its list from the writer, so a key added there is
 * recognised at once, while the reader needs its own line for it.
 */
#include "shell/session/chatturnjson.h"

#include <cmath>
#include <limits>

#include "common/jsonreader.h"

using nlohmann::ordered_json;

namespace
{
    // JSON has no NaN or infinity: the library would dump either as null, and the key would no
    // longer hold a number.
    double finiteOrZero(double value)
    {
        return std::isfinite(value) ? value : 0.0;
    }

    // Integer keys take any JSON number; a real is cut toward zero and held
    // inside the 64-bit range (casting beyond it would be undefined).
    std::optional<qint64> optTruncatedInteger(const JsonReader &reader, std::string_view key)
    {
        if (!reader.contains(key))
            return std::nullopt;
        const ordered_json &value = reader.json().at(std::string(key));
        // is_number_integer() is also true for unsigned values, so they are ruled out here and get
        // their own range check below.
        if (value.is_number_integer() && !value.is_number_unsigned())
            return value.get<std::int64_t>();
        if (value.is_number_unsigned())
        {
            const auto u = value.get<std::uint64_t>();
            // An unsigned value can exceed the signed range: 2^63 is held at 2^63 - 1 instead of
            // wrapping to a negative number.
            return u > std::uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                         : qint64(u);
        }
        const std::optional<double> real = reader.optNumber(key); // throws for a non-number
        if (!real)
            return std::nullopt;
        constexpr double kLimit = 9223372036854775807.0; // 2^63, the first value out of range
        const double cut = std::trunc(*real);
        if (cut >= kLimit)
            return std::numeric_limits<qint64>::max();
        // The two limits differ: -2^63 is itself a valid qint64, so only values below it are
        // clamped, while 2^63 is already too large. In between, -3.7 becomes -3.
        if (cut < -kLimit)
            return std::numeric_limits<qint64>::min();
        return qint64(cut);
    }

    // The text's UTF-8 as the parser checked it, without a round through
    // UTF-16. A leading byte order mark is dropped, as QString::fromUtf8()
    // always did when it read the file.
    TurnText optTurnText(const JsonReader &reader, std::string_view key)
    {
        const ordered_json *value = reader.contains(key) ? &reader.json().at(std::string(key)) : nullptr;
        if (!value || !value->is_string())
            return reader.optString(key).value_or(QString()); // absent, null, or throws the type error
        const auto &text = value->get_ref<const std::string &>();
        constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
        // At most one mark is skipped; a second one directly behind it stays in the text.
        const std::size_t skip = std::string_view(text).starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
        // This QByteArray constructor copies the bytes, so the turn does not depend on the parsed
        // object staying alive.
        return TurnText::fromUtf8(QByteArray(text.data() + skip, qsizetype(text.size() - skip)));
    }
}

namespace
{
    // The roles a transcript holds share one string each: a long restore
    // keeps no copy per turn.
    QString sharedRole(QString role)
    {
        // QString shares its character data when copied, so returning an entry of this table
        // duplicates no text. A role outside the table comes back unchanged with its own data.
        static const QString kRoles[] = {QStringLiteral("user"), QStringLiteral("assistant"),
                                         QStringLiteral("system")};
        for (const QString &known : kRoles)
        {
            if (role == known)
                return known;
        }
        return role;
    }
}

ordered_json chatTurnToJson(const ChatTurnItem &turn)
{
    ordered_json json = ordered_json::object();
    json["role"] = turn.role;
    // The bytes are not checked here: dump() throws on invalid UTF-8, which encodeChatSession()
    // turns into an empty result.
    json["text"] = turn.text.utf8().toStdString();
    json["tokPerSec"] = finiteOrZero(turn.tokPerSec);
    json["odirectMbStreamed"] = finiteOrZero(turn.odirectMbStreamed);
    json["odirectMbPerSec"] = finiteOrZero(turn.odirectMbPerSec);
    json["moeMmapResidentMb"] = finiteOrZero(turn.moeMmapResidentMb);
    json["processRssMb"] = finiteOrZero(turn.processRssMb);
    json["generatedTokens"] = turn.generatedTokens;
    json["hotCacheHitPct"] = finiteOrZero(turn.hotCacheHitPct);
    json["hotCacheUsedMb"] = finiteOrZero(turn.hotCacheUsedMb);
    json["turnWallSec"] = finiteOrZero(turn.turnWallSec);
    json["ch6Status"] = turn.ch6Status;
    json["activeChannels"] = turn.activeChannels;
    json["totalSweeps"] = turn.totalSweeps;
    json["wasBurstMode"] = turn.wasBurstMode;
    return json;
}

bool isChatTurnKey(std::string_view key)
{
    // Built once, on the first call, from a default turn. This holds only while the writer sets
    // its keys unconditionally; one written just for some turns could be missing from the list.
    static const ordered_json keys = chatTurnToJson(ChatTurnItem {});
    return keys.contains(key);
}

ChatTurnItem chatTurnFromJson(const ordered_json &object)
{
    const JsonReader reader(object);
    ChatTurnItem turn;
    turn.role = sharedRole(reader.optString("role").value_or(QStringLiteral("assistant")));
    turn.text = optTurnText(reader, "text");
    turn.tokPerSec = reader.optNumber("tokPerSec").value_or(0.0);
    turn.odirectMbStreamed = reader.optNumber("odirectMbStreamed").value_or(0.0);
    turn.odirectMbPerSec = reader.optNumber("odirectMbPerSec").value_or(0.0);
    turn.moeMmapResidentMb = reader.optNumber("moeMmapResidentMb").value_or(0.0);
    turn.processRssMb = reader.optNumber("processRssMb").value_or(0.0);
    turn.generatedTokens = optTruncatedInteger(reader, "generatedTokens").value_or(0);
    turn.hotCacheHitPct = reader.optNumber("hotCacheHitPct").value_or(0.0);
    turn.hotCacheUsedMb = reader.optNumber("hotCacheUsedMb").value_or(0.0);
    turn.turnWallSec = reader.optNumber("turnWallSec").value_or(0.0);
    turn.ch6Status = optTruncatedInteger(reader, "ch6Status").value_or(0);
    // Unlike the other counts this one falls back to 1; a stored 0 stays 0.
    turn.activeChannels = optTruncatedInteger(reader, "activeChannels").value_or(1);
    turn.totalSweeps = optTruncatedInteger(reader, "totalSweeps").value_or(0);
    turn.wasBurstMode = reader.optBool("wasBurstMode").value_or(false);
    return turn;
}
