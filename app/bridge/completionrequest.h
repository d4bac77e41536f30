#pragma once

#include <stdexcept>

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

// The fields of one chat-completions request body that the bridge honours;
// every other field is ignored.
struct CompletionRequest
{
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    nlohmann::ordered_json tools; // null when absent
    QString model;
    double temperature = 0.2;
    qint64 maxTokens = 2048;
    bool stream = false;

    bool hasTools() const { return tools.is_array() && !tools.empty(); }
};

// The body is JSON but not an object (answered 400).
class NotAnObjectError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Throws NotAnObjectError, or std::exception with the failure's text for a
// body that is not UTF-8, not JSON or nested too deep, and for a field of the
// wrong type (all request faults, answered 400). A null field counts as absent. `max_tokens` is clamped to
// ±1,000,000,000 before it is cut to an integer, so no number a client sends
// can overflow the conversion.
CompletionRequest parseCompletionRequest(const QByteArray &body);
