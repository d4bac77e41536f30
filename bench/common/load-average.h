// The machine's load averages (1, 5 and 15 minutes) as a benchmark prints
// them beside its figures, so that a reader can tell a quiet run from a busy one.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    double a = 0, b = 0, c = 0;
    in >> a >> b >> c;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", a, b, c);
    return text;
}
