#pragma once

#include <QByteArray>

#include "memoryinfo.h"

// Reads MemAvailable and MemTotal (kB) from the text of /proc/meminfo. A line
// that is missing or unreadable leaves its figure at 0.
MemoryFigures ParseMeminfo(const QByteArray &text);
