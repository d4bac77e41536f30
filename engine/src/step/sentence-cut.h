// The early end of a short answer: cutting after its first complete sentence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Truncates text after its first complete sentence (skipping list numbers,
// initials, abbreviations and a preamble sentence), or at a clause break when
// clause is set; true when it cut.
bool first_sentence_cut(std::string & text, size_t min_len, int32_t min_spaces, bool clause);

// Where the answer proper begins: after the first "</think>" (0 without
// one) and past the spaces and line feeds that follow.
size_t answer_body_start(const std::string & text);

