// The word tables of clause_trim. Every entry is matched against an ASCII
// lower-cased copy of the text.
#pragma once

#include <cstddef>

// Phrases at which a clause continues into a second one (table order).
extern const char * const k_clause_connectors[];
extern const size_t       k_clause_connector_count;
// Relative words that open a subordinate clause, tried in this order.
extern const char * const k_clause_relative_words[];
extern const size_t       k_clause_relative_word_count;
// Words that cannot end a sentence.
extern const char * const k_clause_dangling_words[];
extern const size_t       k_clause_dangling_word_count;
