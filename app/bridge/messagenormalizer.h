#pragma once

#include <stdexcept>

#include <QStringList>

#include <nlohmann/json.hpp>

// Turns a chat-completions request's messages and tools into the engine's two
// parallel lists: roles ("system" first, then alternating "user" and
// "assistant", starting and ending with "user") and contents (the system text,
// then trimmed non-empty turn texts). Tool results and earlier tool calls are
// wrapped in the tags the model was taught by the tools block.
struct NormalizedChat
{
    QStringList roles;
    QStringList contents;
};

// A message field whose type the normaliser cannot take (a `role`, or the
// `name` of a tool message or of an earlier tool call, that is not a string).
class MessageFieldError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// messages: a JSON array (items that are not objects are skipped); tools: a
// JSON array or null. Throws MessageFieldError.
NormalizedChat normalizeOpenAiMessages(const nlohmann::ordered_json &messages, const nlohmann::ordered_json &tools);

// Whether `messages` (a JSON array) holds a user turn with text: a message
// that is not the system's or the assistant's and whose content is not blank.
// A request without one asks the model nothing and is refused.
bool holdsUserText(const nlohmann::ordered_json &messages);

// The text of one message's `content`: a string, the text parts of a list
// joined by newlines, nothing for null, the JSON text of anything else.
QString extractOpenAiContent(const nlohmann::ordered_json &content);

// One line of the tools block for one tool definition (nested `function` or
// flat form); empty when the tool has no name.
QString openAiToolLine(const nlohmann::ordered_json &tool);
