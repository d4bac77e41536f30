/*
 * Keeps the word lists as compile-time arrays and hands them out as read-only spans over static
 * storage, so callers copy nothing and may keep a span.
 */
#include "step/sentence-tables.h"

#include <array>

using namespace std::string_view_literals;

namespace {

// Each opener starts with its comma because clause_cut_hold_start compares from the last comma or
// semicolon: a tail of ", wh" is a prefix of ", which " and is held back.
constexpr std::array k_clause_openers = {", which "sv, ", enabling "sv, ", allowing "sv, ", making "sv};

constexpr std::array k_abbreviations = {
    "e.g."sv, "i.e."sv, "vs."sv,  "dr."sv,   "mr."sv,  "ms."sv,  "mrs."sv, "st."sv,  "jr."sv,
    "sr."sv,  "inc."sv, "ltd."sv, "co."sv,   "no."sv,  "fig."sv, "p.m."sv, "a.m."sv, "min."sv,
    "sec."sv, "oz."sv,  "lb."sv,  "lbs."sv,  "ft."sv,  "hr."sv,  "hrs."sv, "approx."sv, "etc."sv,
};
static_assert(k_abbreviations.size() == 27);

constexpr std::array k_preamble_openings = {
    "first, let"sv, "let's "sv, "let\xE2\x80\x99s "sv, "let us "sv, "to find "sv, "to solve "sv, "to calculate "sv,
};
// Index 2 ties this check to the list order: 3 letters, 3 apostrophe bytes, "s" and a space make
// 8.
static_assert(k_preamble_openings[2].size() == 8, "the typographic apostrophe is three bytes");

constexpr std::array k_preamble_phrases = {"make sure we understand"sv, "break this down"sv};

}  // namespace

std::span<const std::string_view> sentence_clause_openers() { return k_clause_openers; }
std::span<const std::string_view> sentence_abbreviations() { return k_abbreviations; }
std::span<const std::string_view> sentence_preamble_openings() { return k_preamble_openings; }
std::span<const std::string_view> sentence_preamble_phrases() { return k_preamble_phrases; }
