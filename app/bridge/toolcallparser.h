#pragma once

#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

// Reads tool calls out of generated text: `<tool_call>` blocks holding either
// a JSON object with a string `name`, or a `<function=NAME>` tag with
// `<parameter=KEY>` tags. What is left is the message content.
struct ParsedToolCalls
{
    QString content;
    // Chat-completions call objects: {id, type: "function", function: {name, arguments (JSON text)}}.
    nlohmann::ordered_json toolCalls = nlohmann::ordered_json::array();
};

// nowMs goes into each call's id ("call_<N>_<nowMs>").
ParsedToolCalls parseOpenAiToolCalls(const QString &text, qint64 nowMs);

// One tag-form parameter value: true, false, null, integers, objects and
// arrays are decoded; everything else stays text.
nlohmann::ordered_json parseXmlParamVal(const QString &raw);
