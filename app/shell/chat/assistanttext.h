#pragma once

#include <optional>

#include <QString>

// Text functions between what a model writes and what the transcript shows
// or sends back as history. Answers come with think blocks ("<think>" ...
// "</think>") or in the channel-tag form of the harmony response format.

// The parts of an assistant turn's text as one bubble shows them.
struct CortexSplit
{
    std::optional<QString> cortexTrace; // the think block's content, trimmed
    QString finalProse;                 // the answer around it
    bool isThinkingNow = false;         // the think block is still open
};

// Channel-tag answers in the think-tag form; other text unchanged.
QString cleanAssistantDisplay(const QString &text);

// Splits at the first think block; later blocks stay in the prose.
CortexSplit splitCortexAndFinal(const QString &text);

// The text without any think block (an unclosed one cuts the rest), trimmed.
QString stripThinkTagsForHistory(const QString &text);
