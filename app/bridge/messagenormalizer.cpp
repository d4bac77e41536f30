/*
 * Builds the engine's chat in one pass over the messages: system and developer texts gather in one
 * string, while the other turns go through TurnList. Only then is the tools block added to the
 * system text and the turn list padded so that it starts and ends with the user. Optional fields
 * are read through member, which makes a null field the same as an absent one.
 */
#include "messagenormalizer.h"

#include <algorithm>

#include <QRegularExpression>

#include "bridgetexts.h"
#include "common/jsonreader.h"
#include "jsontext.h"

using nlohmann::ordered_json;

namespace
{
    using namespace Qt::Literals::StringLiterals;

    // The one push rule: trimmed, empty dropped, a turn of the same role as
    // the last one merges into it.
    struct TurnList
    {
        // Both lists grow together, so the same index in each is one turn.
        QStringList roles;
        QStringList contents;

        void push(const QString &role, const QString &text)
        {
            const QString trimmed = text.trimmed();
            // A blank turn leaves no trace, so two user turns on either side of a blank assistant
            // turn merge as well.
            if (trimmed.isEmpty())
                return;
            if (!roles.isEmpty() && (roles.last() == role))
            {
                // User "a" followed by user "b" becomes the single turn "a", blank line, "b"; this
                // is what keeps the roles alternating.
                contents.last() += u"\n\n"_s + trimmed;
                return;
            }
            roles.append(role);
            contents.append(trimmed);
        }
    };

    // Gives null for a non-object, a missing key or a JSON null. The pointer leads into the object
    // itself, so it must not outlive it.
    const ordered_json *member(const ordered_json &object, const char *key)
    {
        if (!object.is_object())
            return nullptr;
        const auto it = object.find(key);
        if ((it == object.end()) || it->is_null())
            return nullptr;
        return &*it;
    }

    // The fallback covers only an absent or null field. An empty string is returned as it is, and
    // any other type throws, which ends the whole normalisation.
    QString strictString(const ordered_json &object, const char *key, const QString &fallback, const char *what)
    {
        const ordered_json *value = member(object, key);
        if (!value)
            return fallback;
        if (!value->is_string())
            throw MessageFieldError(std::string(what) + " must be a string");
        return jsonToQString(*value);
    }

    QString toolResultTurn(const ordered_json &message, QString content)
    {
        // The cut counts UTF-16 units and comes before the wrapping, so the JSON and its closing
        // tag stay whole however long the result was.
        if (content.size() > BridgeTexts::ToolContentMaxUnits)
            content = content.left(BridgeTexts::ToolContentMaxUnits) + BridgeTexts::TruncatedNote;
        // Even an empty result yields a non-blank turn because of this wrapper, so push does not
        // drop it.
        const ordered_json wrapped = {
            {"name", strictString(message, "name", u"tool"_s, "A tool message's name").toStdString()},
            {"content", content.toStdString()},
        };
        return u"<tool_response>\n"_s + jsonOneLine(wrapped) + u"\n</tool_response>"_s;
    }

    QString assistantTurn(const ordered_json &message, const QString &content)
    {
        // Trimmed first, so that content of spaces alone puts no empty line before the first call
        // block.
        QString text = content.trimmed();
        const ordered_json *calls = member(message, "tool_calls");
        if (!calls || !calls->is_array())
            return text;
        for (const ordered_json &call : *calls)
        {
            const ordered_json *function = member(call, "function");
            if (!function || !function->is_object())
                continue;
            const QString name = strictString(*function, "name", QString(), "A tool call's name");
            ordered_json arguments = ordered_json::object();
            if (const ordered_json *given = member(*function, "arguments"))
            {
                // The given value stands unless it is a string that decodes: the string {"a":1} is
                // written as an object, while a string that is not JSON stays a string. Without
                // the decoding, the model would see its earlier arguments as quoted, escaped text.
                arguments = *given;
                if (given->is_string())
                {
                    ordered_json decoded = parseBoundedJsonOrDiscarded(given->get_ref<const std::string &>());
                    if (!decoded.is_discarded())
                        arguments = std::move(decoded);
                }
            }
            if (!text.isEmpty())
                text += u'\n';
            const ordered_json block = {{"name", name.toStdString()}, {"arguments", std::move(arguments)}};
            text += u"<tool_call>\n"_s + jsonOneLine(block) + u"\n</tool_call>"_s;
        }
        return text;
    }
}

QString extractOpenAiContent(const ordered_json &content)
{
    if (content.is_null())
        return QString();
    if (content.is_string())
        return jsonToQString(content);
    if (!content.is_array())
        return jsonTextForm(content);

    QString text;
    for (const ordered_json &part : content)
    {
        // A part's type is not looked at: any object with a string `text` counts, and so does a
        // bare string.
        QString piece;
        if (part.is_string())
            piece = jsonToQString(part);
        else if (const ordered_json *partText = member(part, "text"); partText && partText->is_string())
            piece = jsonToQString(*partText);
        else
            continue; // images and other parts carry no text for the engine
        // The separator depends on the text so far, so an empty first piece adds no line, but "a",
        // "", "b" gives "a", an empty line, "b".
        if (!text.isEmpty())
            text += u'\n';
        text += piece;
    }
    return text;
}

// A tool "find" with a required string "city" and an untyped "days" gives "- find(city*:string,
// days:any): " and then its description.
QString openAiToolLine(const ordered_json &tool)
{
    if (!tool.is_object())
        return QString();
    const ordered_json *nested = member(tool, "function");
    const ordered_json &definition = (nested && nested->is_object()) ? *nested : tool;

    const ordered_json *nameValue = member(definition, "name");
    // Unlike a message's name, a tool's name of another type does not throw: the number 5 becomes
    // "5".
    const QString name = nameValue ? jsonTextForm(*nameValue).trimmed() : QString();
    if (name.isEmpty())
        return QString();

    const ordered_json *parameters = member(definition, "parameters");
    const ordered_json *properties = (parameters && parameters->is_object()) ? member(*parameters, "properties") : nullptr;
    const ordered_json *required = (parameters && parameters->is_object()) ? member(*parameters, "required") : nullptr;
    QStringList requiredNames;
    if (required && required->is_array())
    {
        for (const ordered_json &item : *required)
            requiredNames.append(jsonTextForm(item));
    }

    QStringList items;
    if (properties && properties->is_object())
    {
        for (const auto &[key, schema] : properties->items())
        {
            const QString property = QString::fromStdString(key);
            // A schema that is not an object has no type here and shows as "any"; a list of types
            // is shown as its compact JSON.
            const ordered_json *type = member(schema, "type");
            items.append(property + (requiredNames.contains(property) ? u"*"_s : QString()) + u':'
                         + (type ? jsonTextForm(*type) : u"any"_s));
        }
    }

    static const QRegularExpression whitespaceRun(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    const ordered_json *descriptionValue = member(definition, "description");
    QString description = descriptionValue ? jsonTextForm(*descriptionValue) : QString();
    // Line breaks become spaces so that the tool keeps to one line, and the limit is applied after
    // the collapse, so runs of spaces do not use it up.
    description = description.replace(whitespaceRun, u" "_s).trimmed().left(BridgeTexts::ToolDescriptionMaxUnits);

    return u"- "_s + name + u'(' + items.join(u", "_s) + u"): "_s + description;
}

bool holdsUserText(const ordered_json &messages)
{
    if (!messages.is_array())
        return false;
    // Tool messages and unknown roles count as the user's, as they do when turns are built. The
    // search stops at the first match, so a role of the wrong type throws only if it is met before
    // that.
    return std::any_of(messages.begin(), messages.end(), [](const ordered_json &message) {
        if (!message.is_object())
            return false;
        const QString role = strictString(message, "role", u"user"_s, "A message's role").trimmed().toLower();
        if ((role == "system"_L1) || (role == "developer"_L1) || (role == "assistant"_L1))
            return false;
        const ordered_json *contentValue = member(message, "content");
        return contentValue && !extractOpenAiContent(*contentValue).trimmed().isEmpty();
    });
}

NormalizedChat normalizeOpenAiMessages(const ordered_json &messages, const ordered_json &tools)
{
    QString system;
    TurnList turns;
    if (messages.is_array())
    {
        for (const ordered_json &message : messages)
        {
            if (!message.is_object())
                continue;
            // " System " is read as "system", and a message without a role is the user's.
            const QString role = strictString(message, "role", u"user"_s, "A message's role").trimmed().toLower();
            const ordered_json *contentValue = member(message, "content");
            const QString content = contentValue ? extractOpenAiContent(*contentValue) : QString();

            if ((role == "system"_L1) || (role == "developer"_L1))
            {
                const QString trimmed = content.trimmed();
                if (!trimmed.isEmpty())
                    system += (system.isEmpty() ? QString() : u"\n\n"_s) + trimmed;
            }
            else if (role == "tool"_L1)
            {
                // Results are sent as user turns, so several in a row, and a user message after
                // them, merge into one turn.
                turns.push(u"user"_s, toolResultTurn(message, content));
            }
            else if (role == "assistant"_L1)
            {
                turns.push(u"assistant"_s, assistantTurn(message, content));
            }
            else
            {
                turns.push(u"user"_s, content);
            }
        }
    }

    const bool withTools = tools.is_array() && !tools.empty();
    // The default must be chosen before the tools block is appended; after that the text is no
    // longer empty and the default would be lost.
    if (system.isEmpty())
        system = withTools ? QString(BridgeTexts::DefaultToolSystem) : QString(BridgeTexts::DefaultSystem);
    if (withTools)
    {
        for (const QLatin1StringView piece : BridgeTexts::ToolsBlockHead)
            system += piece + u'\n';
        for (const ordered_json &tool : tools)
        {
            const QString line = openAiToolLine(tool);
            if (!line.isEmpty())
                system += line + u'\n';
        }
        system += BridgeTexts::ToolsBlockTail + u'\n';
    }

    // This also fills an empty list, which makes the last() below valid. A lone assistant turn
    // ends up as user, assistant, user.
    if (turns.roles.isEmpty() || (turns.roles.first() != "user"_L1))
    {
        turns.roles.prepend(u"user"_s);
        turns.contents.prepend(BridgeTexts::ContinueTurn);
    }
    if (turns.roles.last() != "user"_L1)
    {
        turns.roles.append(u"user"_s);
        turns.contents.append(BridgeTexts::ContinueTurn);
    }

    NormalizedChat chat;
    // The system entry goes to the front of both lists, so their indexes still match.
    chat.roles = QStringList {u"system"_s} + turns.roles;
    chat.contents = QStringList {system} + turns.contents;
    return chat;
}
