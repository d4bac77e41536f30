#pragma once

#include <QLatin1StringView>

// Fixed texts of the loopback bridge, kept apart from the code that writes
// them so they stay byte-exact for clients and the model.
namespace BridgeTexts
{
    using namespace Qt::Literals::StringLiterals;

    inline constexpr QLatin1StringView DefaultSystem = "You are Corvane, an expert local coding & reasoning assistant."_L1;
    inline constexpr QLatin1StringView DefaultToolSystem =
        "You are Corvane, an expert local coding & reasoning agent running via USB-C."_L1;
    // The tools block that teaches the model the form the tool-call parser
    // reads back; each line is followed by a newline, the tool lines sit
    // between the last two.
    inline constexpr QLatin1StringView ToolsBlockHead[] = {
        "\n\n# Tools"_L1,
        "Functions inside <tools></tools> (* marks required parameters). When you need a tool, respond ONLY with one or "
        "more <tool_call> blocks in this exact JSON format:"_L1,
        "<tool_call>\n{\"name\": \"<function_name>\", \"arguments\": {<json_arguments>}}\n</tool_call>"_L1,
        "Never guess tool output; wait for <tool_response>."_L1,
        "<tools>"_L1,
    };
    inline constexpr QLatin1StringView ToolsBlockTail = "</tools>"_L1;
    inline constexpr QLatin1StringView ContinueTurn = "Continue."_L1;
    inline constexpr QLatin1StringView TruncatedNote = "\n...[truncated]"_L1;
    inline constexpr qsizetype ToolContentMaxUnits = 10000;
    inline constexpr qsizetype ToolDescriptionMaxUnits = 90;

    inline constexpr QLatin1StringView HealthVersion = "6.8"_L1;
    inline constexpr QLatin1StringView HealthAppVersion = "3.1.0+47"_L1;
    inline constexpr QLatin1StringView ModelOwner = "corvane-local"_L1;
    // Listed before the installed models; the worker decides what each selects.
    inline constexpr QLatin1StringView ModelAliases[] = {
        "corvane-coder"_L1, "corvane-coder-7b"_L1, "corvane-coder-14b"_L1, "corvane-coder-30b"_L1,
        "corvane-reasoning"_L1, "corvane-reflex"_L1, "corvane-auto"_L1,
    };
    inline constexpr QLatin1StringView DefaultModel = "corvane-coder"_L1;
    // The status line while the bridge cannot listen: port, then the reason.
    inline constexpr QLatin1StringView BindFailedBanner = "Bridge unavailable on 127.0.0.1:%1: %2"_L1;

    inline constexpr QLatin1StringView InvalidJsonPayload = "Invalid JSON payload"_L1;
    inline constexpr QLatin1StringView NotFoundPrefix = "Not found: "_L1;
    inline constexpr QLatin1StringView EngineErrorType = "engine_error"_L1;
    inline constexpr QLatin1StringView InvalidRequestType = "invalid_request_error"_L1;
    inline constexpr QLatin1StringView NoUserMessage =
        "messages must hold at least one user message with text"_L1;
    inline constexpr QLatin1StringView InvalidUtf8 = "Request body is not valid UTF-8"_L1;
    inline constexpr QLatin1StringView TimedOut = "Inference timed out after 480s"_L1;
    inline constexpr QLatin1StringView ForeignHost = "Forbidden: the bridge answers loopback clients only"_L1;
    inline constexpr QLatin1StringView QueueFull = "Too many API requests are waiting; try again later"_L1;
    inline constexpr QLatin1StringView QueueFullType = "server_busy"_L1;
    inline constexpr QLatin1StringView EngineUnavailable = "The engine library could not be bound"_L1;
    inline constexpr QLatin1StringView BridgeStopped = "The bridge was stopped"_L1;
    inline constexpr QLatin1StringView WorkerNotStarted = "The engine worker could not be started"_L1;
    inline constexpr QLatin1StringView ClientLeft = "The client closed the connection"_L1;
}
