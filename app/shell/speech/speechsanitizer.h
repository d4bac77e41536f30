#pragma once

#include <QString>

// The text of an answer as the speech synthesizer should read it: the final
// answer only (never the reasoning block), code blocks replaced by one
// sentence, LaTeX roots spoken as words and other markup dropped, Japanese
// words given their readings, whitespace collapsed, at most 1,400 UTF-16 code
// units (never ending inside a surrogate pair). Empty when nothing is left.
QString sanitizeForSpeech(const QString &answer);

// The longest text sent for speech, in UTF-16 code units.
inline constexpr qsizetype kMaxSpokenUnits = 1400;
