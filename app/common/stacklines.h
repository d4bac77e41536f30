#pragma once

#include <QStringList>

// The caller's stack as text, one frame per line, innermost first, at most
// `maxLines` lines. Frames of this function itself are left out.
QStringList captureStackLines(int maxLines);
