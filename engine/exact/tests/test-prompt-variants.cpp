// The byte-level views of a prompt that every phrase match reads.
#include "prompt-variants.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct variant_case {
    std::string prompt;
    std::string lower;
    std::string padded;
    std::string words;
};

TEST(prompt_variants, lower_padded_and_words) {
    const variant_case cases[] = {
        { "", "", "  ", "  " },
        { "Don't STOP", "don't stop", " don't stop ", " don't stop " },
        // En and em dash become one space each; other punctuation one space per byte.
        { "A\xE2\x80\x93" "B\xE2\x80\x94" "C", "a\xE2\x80\x93" "b\xE2\x80\x94" "c",
          " a\xE2\x80\x93" "b\xE2\x80\x94" "c ", " a b c " },
        { "x=3.5!", "x=3.5!", " x=3.5! ", " x 3 5  " },
        // Other non-ASCII bytes are blanked byte by byte, capitals beyond ASCII untouched.
        { "\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9", " \xC3\x89t\xC3\xA9 ", "   t   " },
        // Malformed UTF-8: a cut-off dash at the end and stray continuation bytes.
        { "ok\xE2\x80", "ok\xE2\x80", " ok\xE2\x80 ", " ok   " },
        { "\x80\xFF" "a", "\x80\xFF" "a", " \x80\xFF" "a ", "   a " },
    };
    for (const variant_case & c : cases) {
        const ch1_prompt_variants v = ch1_build_prompt_variants(c.prompt);
        EXPECT_EQ(v.lower, c.lower) << c.prompt;
        EXPECT_EQ(v.padded, c.padded) << c.prompt;
        EXPECT_EQ(v.words, c.words) << c.prompt;
    }
}

TEST(prompt_variants, word_count_separators) {
    const struct {
        const char * lower;
        size_t       words;
    } cases[] = {
        { "", 0 },
        { "hello", 1 },
        { "  two   words ", 2 },
        { "a,b;c?d\te\nf\rg", 7 },
        { "e.g. this", 2 },      // "." neither starts nor ends a word
        { "(hi)", 0 },           // "(" is no separator, so "hi" starts no word
        { "well-known fact", 2 },
        { "it's 42!", 2 },
        { "caf\xC3\xA9 au lait", 3 },
        { "\xE2\x80\x94word", 0 }, // a dash is no separator for counting
    };
    for (const auto & c : cases) {
        EXPECT_EQ(ch1_word_count(c.lower), c.words) << c.lower;
    }
}

TEST(prompt_variants, has_digit) {
    EXPECT_FALSE(ch1_has_digit(""));
    EXPECT_FALSE(ch1_has_digit("no numbers here \xD9\xA3")); // Arabic-Indic three is not ASCII
    EXPECT_TRUE(ch1_has_digit("route 9"));
}

} // namespace
