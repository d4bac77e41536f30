/*
 * Splits generated text into tool calls and the prose around them. parseOpenAiToolCalls walks the
 * blocks in order, collecting the text between them and trying each block's inside as a JSON
 * object first, then as a function tag. Both forms end in the same Call, a name plus its arguments
 * as JSON text, so the caller builds one kind of entry. Tag values carry no types, so
 * parseXmlParamVal infers them from how the value is written.
 */
#include "toolcallparser.h"

#include <QRegularExpression>

#include "jsontext.h"

using nlohmann::ordered_json;

namespace
{
    using namespace Qt::Literals::StringLiterals;

    // PCRE2, not std::regex: the lazy spans run over model output of up to
    // 192 KiB, which std::regex walks recursively. \z is the end of the whole
    // text (a plain $ would also stop before a final newline).
    constexpr auto Unicode = QRegularExpression::UseUnicodePropertiesOption;

    const QRegularExpression &blockPattern()
    {
        // The \z branch lets a block whose closing tag never came, as in output cut short, still
        // count: it runs to the end of the text.
        static const QRegularExpression p(u"<tool_call>([\\s\\S]*?)(?:</tool_call>|\\z)"_s,
                                          Unicode | QRegularExpression::CaseInsensitiveOption);
        return p;
    }

    const QRegularExpression &functionPattern()
    {
        static const QRegularExpression p(u"<function=([^>\\s]+)>([\\s\\S]*?)(?:</function>|\\z)"_s, Unicode);
        return p;
    }

    const QRegularExpression &parameterPattern()
    {
        static const QRegularExpression p(u"<parameter=([^>\\s]+)>([\\s\\S]*?)(?:</parameter>|\\z)"_s, Unicode);
        return p;
    }

    struct Call
    {
        QString name;
        QString arguments;
    };

    std::optional<Call> jsonFormCall(const QString &inner)
    {
        // Taking the first opening to the last closing brace skips words or code fences around the
        // object and keeps nested objects whole.
        const qsizetype open = inner.indexOf(u'{');
        const qsizetype close = inner.lastIndexOf(u'}');
        if ((open < 0) || (close < 0) || (open > close))
            return std::nullopt;
        const ordered_json value = parseBoundedJsonOrDiscarded(inner.mid(open, close - open + 1).toStdString());
        if (value.is_discarded() || !value.is_object())
            return std::nullopt;
        const auto name = value.find("name");
        if ((name == value.end()) || !name->is_string())
            return std::nullopt;

        // A non-null "arguments" wins over "parameters"; when both are missing or null, the call
        // gets an empty object.
        ordered_json arguments = ordered_json::object();
        if (const auto a = value.find("arguments"); (a != value.end()) && !a->is_null())
            arguments = *a;
        else if (const auto p = value.find("parameters"); (p != value.end()) && !p->is_null())
            arguments = *p;
        return Call {QString::fromStdString(name->get<std::string>()), jsonTextForm(arguments)};
    }

    std::optional<Call> tagFormCall(const QString &inner)
    {
        const QRegularExpressionMatch function = functionPattern().match(inner);
        if (!function.hasMatch())
            return std::nullopt;
        // ordered_json keeps a key's first position when a later tag replaces its value.
        ordered_json arguments = ordered_json::object();
        QRegularExpressionMatchIterator parameters = parameterPattern().globalMatch(function.captured(2));
        while (parameters.hasNext())
        {
            const QRegularExpressionMatch parameter = parameters.next();
            arguments[parameter.captured(1).trimmed().toStdString()] = parseXmlParamVal(parameter.captured(2));
        }
        return Call {function.captured(1), jsonOneLine(arguments)};
    }

    QString withoutOneLineBreakAtEachEnd(QString text)
    {
        // The two-character break is tested first at each end; at the tail, testing for the bare
        // newline first would leave a stray carriage return. "\n\nx\n" becomes "\nx".
        if (text.startsWith(u"\r\n"_s))
            text.remove(0, 2);
        else if (text.startsWith(u'\n'))
            text.remove(0, 1);
        if (text.endsWith(u"\r\n"_s))
            text.chop(2);
        else if (text.endsWith(u'\n'))
            text.chop(1);
        return text;
    }
}

ordered_json parseXmlParamVal(const QString &raw)
{
    static const QRegularExpression integer(u"\\A-?[0-9]+\\z"_s);
    const QString text = withoutOneLineBreakAtEachEnd(raw);
    const QString trimmed = text.trimmed();
    if (trimmed == "true"_L1)
        return true;
    if (trimmed == "false"_L1)
        return false;
    if (trimmed == "null"_L1)
        return nullptr;
    const bool structured = (trimmed.startsWith(u'{') && trimmed.endsWith(u'}'))
        || (trimmed.startsWith(u'[') && trimmed.endsWith(u']')) || integer.match(trimmed).hasMatch();
    // The look of the text only makes it a candidate: "42" becomes a number, but "007" is not
    // valid JSON and falls through to text, as does "1.5", which the pattern does not match.
    if (structured)
    {
        ordered_json decoded = parseBoundedJsonOrDiscarded(trimmed.toStdString());
        if (!decoded.is_discarded())
            return decoded;
    }
    // The untrimmed text is returned, so indentation and inner blank lines of a string argument
    // survive.
    return text.toStdString();
}

ParsedToolCalls parseOpenAiToolCalls(const QString &text, const qint64 nowMs)
{
    ParsedToolCalls parsed;
    QString content;
    qsizetype previousEnd = 0;
    int callNumber = 0;
    QRegularExpressionMatchIterator blocks = blockPattern().globalMatch(text);
    while (blocks.hasNext())
    {
        const QRegularExpressionMatch block = blocks.next();
        content += QStringView(text).mid(previousEnd, block.capturedStart(0) - previousEnd);
        // Moved on before any continue below, so empty and unreadable blocks are left out of the
        // content too.
        previousEnd = block.capturedEnd(0);

        const QString inner = block.captured(1).trimmed();
        if (inner.isEmpty())
            continue;
        std::optional<Call> call = jsonFormCall(inner);
        if (!call)
            call = tagFormCall(inner);
        if (!call)
            continue; // neither form: the block vanishes from the answer

        // Counted only for calls that are kept: if the second of three blocks is unreadable and
        // nowMs is 5, the ids are call_1_5 and call_2_5.
        ++callNumber;
        parsed.toolCalls.push_back({
            {"id", u"call_%1_%2"_s.arg(callNumber).arg(nowMs).toStdString()},
            {"type", "function"},
            {"function", {{"name", call->name.toStdString()}, {"arguments", call->arguments.toStdString()}}},
        });
    }
    // The tail after the last block, or the whole text when there was none. Closing tags left
    // without an opening one are then removed.
    content += QStringView(text).mid(previousEnd);
    parsed.content = content.remove(u"</tool_call>"_s, Qt::CaseSensitive).trimmed();
    return parsed;
}
