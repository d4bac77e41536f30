/*
 * Picks one prewritten reply by looking for fixed phrases in the lowered prompt and fills its
 * block with numbers from a rotor stamp. Each topic function makes all its tests before it writes
 * to the result, so a false return leaves the record as it was. The entry point joins them with
 * ||, so the first match ends the search and a prompt that fits two topics gets the earlier one.
 * The replies are text only: nothing here sets the exact flag or an exact value.
 */
#include "stages/canned-answers.h"

#include "rotor-stamps.h"
#include "tables/canned-answers.h"
#include "text-format.h"
#include "whole-words.h"

#include <algorithm>

namespace {

// A plain substring test, so "child" also matches "children" and "learn" matches "learning".
bool has(std::string_view t, std::string_view phrase) {
    return t.find(phrase) != std::string_view::npos;
}

bool has_any(std::string_view t, std::initializer_list<std::string_view> phrases) {
    return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view p) { return has(t, p); });
}

template <size_t N> bool has_any(std::string_view t, const std::string_view (&phrases)[N]) {
    return std::any_of(std::begin(phrases), std::end(phrases), [&](std::string_view p) { return has(t, p); });
}

// Drops the upper 32 bits: 0x100000005 becomes 5.
uint32_t low_half(uint64_t signature) {
    return static_cast<uint32_t>(signature);
}

void reply(ch1_result & res, std::string block) {
    res.direct       = true;
    res.direct_reply = std::move(block);
}

bool multilingual(std::string_view t, ch1_result & res) {
    if (!has_any(t, { "multilingual", "bilingual" }) || !has_any(t, { "child", "learn", "brain" })) {
        return false;
    }
    const rotor_step_stamp s = rotor_step_stamp_of(49, kRotorBankFacts);
    reply(res, ch1_format_cut(1792, kMultilingualBlock, s.angle, s.angle, low_half(s.signature)));
    return true;
}

// The translation states one sentence about one drug and dose; it answers only
// a prompt that names them, and it reads the denial from whole words, so that
// "casino" denies nothing and "isn't" does.
bool clinical_translation(std::string_view t, ch1_result & res) {
    if (!has(t, "allergic") || !has(t, "penicillin") || !has_any(t, { "spanish", "japanese", "translate" }) ||
        !has_any(t, kClinicalDoses)) {
        return false;
    }
    bool denied = false;
    // One hit is enough: once denied is true, the || skips the remaining lookups.
    for (std::string_view w : kClinicalNegations) {
        denied = denied || has_word(t, w);
    }
    const rotor_step_stamp s = rotor_step_stamp_of(50, kRotorBankClinical);
    // Set on both paths, so the flag and the block chosen below agree.
    res.negation = denied;
    reply(res, denied ? ch1_format_cut(1280, kClinicalNegatedBlock, s.angle, s.angle, low_half(s.signature))
                      : ch1_format_cut(1280, kClinicalAffirmativeBlock, s.angle));
    return true;
}

bool glass_of_water(std::string_view t, ch1_result & res) {
    if (!has(t, "glass of water") || !has_any(t, kWaterAsks)) {
        return false;
    }
    const rotor_step_stamp s   = rotor_step_stamp_of(51, kRotorBankFacts);
    const uint32_t         sig = low_half(s.signature);
    // Spanish is tested first, so a prompt naming both Spanish and French gets the Spanish block.
    // German is the fallback for whatever else passed kWaterAsks.
    if (has(t, "spanish")) {
        reply(res, ch1_format_cut(1536, kWaterSpanishBlock, s.angle, s.angle, sig));
    } else if (has(t, "french")) {
        reply(res, ch1_format_cut(1536, kWaterFrenchBlock, s.angle, s.angle, sig));
    } else {
        reply(res, ch1_format_cut(1536, kWaterGermanBlock, s.angle, s.angle, sig));
    }
    return true;
}

bool definition(std::string_view t, ch1_result & res) {
    // A single digit anywhere rules the definitions out. The length limit counts bytes, and a
    // prompt of exactly that length still passes.
    if (t.size() > kDefinitionMaxPrompt || std::any_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        !has_any(t, kDefinitionQuestions)) {
        return false;
    }
    // The first row whose key occurs in the prompt wins, so where one key contains another, the
    // longer must stand earlier in the table to be reached.
    for (const canned_definition & d : kDefinitions) {
        if (has(t, d.key)) {
            const rotor_step_stamp s = rotor_step_stamp_of(d.step, kRotorBankFacts);
            reply(res, ch1_format_cut(896, kDefinitionBlock, d.text, d.step, s.angle, low_half(s.signature)));
            return true;
        }
    }
    return false;
}

} // namespace

bool ch1_canned_answers(std::string_view lower, ch1_result & res) {
    return multilingual(lower, res) || clinical_translation(lower, res) || glass_of_water(lower, res) ||
           definition(lower, res);
}
