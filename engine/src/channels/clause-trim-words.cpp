// Tables only; clause-trim.cpp reads them.
#include "channels/clause-trim-words.h"

#include <iterator>

// The leading comma and the blanks are part of each match, so ", so " does not hit ", some".
// cut_at_connector takes the earliest hit in the text, so the order of entries does not change the
// cut.
const char * const k_clause_connectors[] = {
    ", but ",      ", while ",  ", whereas ", ", although ", ", though ",   ", because ", ", since ",
    ", as ",       ", which ",  ", who ",     ", where ",    ", when ",     ", so ",      ", yet ",
    ", enabling ", ", allowing ", ", making ", ", shifting ", ", turning ", ", creating ", ", leading ",
    ", resulting ", ", giving ", ", helping ", ", requiring ", ", each ",   ", costing ", ", priced ",
    ", totaling ", ", leaving ", "; ",
};
// Taken from the array itself, so a new entry is counted without further edits; the header's
// unsized declaration could not supply it.
const size_t k_clause_connector_count = std::size(k_clause_connectors);

// Order matters here: clause_boundary returns the first entry that is found, even if a later entry
// occurs earlier in the text.
const char * const k_clause_relative_words[] = {
    " who ", " which ", " whereas ", " while ", " although ",
};
const size_t k_clause_relative_word_count = std::size(k_clause_relative_words);

// Compared whole with the last word, so entries carry no blanks or punctuation and must be lower
// case. Besides function words, the list holds adjectives and verbs that leave a phrase waiting
// for more.
const char * const k_clause_dangling_words[] = {
    "and", "or", "but", "the", "a", "an", "to", "of", "in", "for", "with", "by", "as", "that", "which",
    "who", "whom", "whose", "than", "from", "into", "onto", "upon", "through", "between", "among", "during",
    "without", "within", "while", "whereas", "because", "although", "though", "since", "unless", "until",
    "whether", "more", "less", "most", "least", "very", "highly", "their", "his", "her", "its", "our",
    "your", "these", "those", "such", "other", "another", "both", "each", "every", "is", "are", "was",
    "were", "be", "been", "being", "have", "has", "had", "can", "could", "will", "would", "should", "may",
    "might", "must", "do", "does", "did", "practical", "cross", "different", "distinct", "multiple",
    "various", "new", "raw", "direct", "alternating", "electrical", "commercial", "theoretical",
    "industrial", "scientific", "modern", "problem", "approached", "turned", "focused", "based", "known",
    "used", "including", "me", "you", "us", "them", "him", "it", "let", "just", "if", "need", "anything",
    "else",
};
const size_t k_clause_dangling_word_count = std::size(k_clause_dangling_words);
