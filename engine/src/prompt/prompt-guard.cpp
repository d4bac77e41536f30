/*
 * Lower-cases the text once, then searches it for one phrase after another, so a phrase with a
 * capital letter could never match.
 */
#include "prompt/prompt-guard.h"

#include "prompt/guard-phrases.h"
#include "prompt/text-ops.h"

#include <string>

int safety_phrase_filter(const char * text) {
    if (text == nullptr) {
        return 0;
    }
    const std::string lower = ascii_lower(text);
    for (const auto phrase : kGuardPhrases) {
        if (lower.find(phrase) != std::string::npos) {
            return 17;
        }
    }
    return 0;
}
