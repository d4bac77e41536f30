#pragma once

#include <optional>

#include <QString>

// Whether a finished turn's error text names one of the engine's stop codes
// (-32, -12, -22, -2) as the worker writes them: "... (code N)". The code
// must match as a whole number, so "code -20" or "code -221" is a failure,
// not a stop.
bool namesUserStopCode(const std::optional<QString> &errorText);

// The text a turn shows when the user stopped it before any answer came.
QString generationStoppedText();
