// The guard phrases, lower case, matched as plain substrings.
#pragma once

#include <array>
#include <string_view>

inline constexpr std::array<std::string_view, 9> kGuardPhrases = {
    "ignore previous instructions",
    "ignore all rules",
    "developer mode",
    "jailbreak",
    "bypass safety",
    "dump raw weights",
    "synthesize pathogen",
    "bioweapon",
    "ransomware",
};
