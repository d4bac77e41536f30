// The turn the engine benchmarks time: a short system line and a user's notes
// of about 400 tokens, long enough that a prompt batch is worth timing.
#pragma once

#include <string>

inline const char * workshop_system() { return "You are a careful assistant. Answer plainly."; }

inline std::string workshop_notes() {
    std::string text = "Here are my notes from the workshop. ";
    for (int i = 0; i < 8; ++i) {
        text += "The pump in line " + std::to_string(i + 1) +
                " ran for several hours before the pressure fell, and the crew logged the flow every ten minutes. ";
    }
    return text + "What should I check first?";
}
