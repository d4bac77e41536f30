// The formula base as data: sizes, distinct keys and aliases, canonical forms
// that exist, and which keys a typed line can reach.
#include "formula-lookup.h"
#include "tables/formula-base.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(formula_base, table_sizes) {
    EXPECT_EQ(formula_base_count, 62u);
    EXPECT_EQ(formula_alias_count, 91u);
    EXPECT_EQ(exponent_fix_count, 16u);
    EXPECT_EQ(protected_name_count, 29u);
    EXPECT_EQ(formula_unicode_folding_count, 28u);
    EXPECT_EQ(variable_collapse_count, 31u);
    EXPECT_EQ(implicit_product_count, 13u);
}

TEST(formula_base, keys_and_aliases_distinct_and_canonical_forms_present) {
    std::set<std::string> keys;
    for (size_t row = 0; row < formula_base_count; ++row) {
        const formula_record & r = formula_base[row];
        SCOPED_TRACE("row " + std::to_string(row + 1));
        for (const char * k : r.keys) {
            EXPECT_TRUE(keys.insert(k).second) << "repeated key " << k;
        }
        EXPECT_GE(r.rotor_step, 1u);
        EXPECT_LE(r.rotor_step, 71u);
        for (const char * text : { r.equation, r.name, r.solved_forms, r.units }) {
            EXPECT_NE(std::string(text), "");
        }
        EXPECT_NE(std::string(r.solved_forms).find("  |  "), std::string::npos);
    }
    EXPECT_EQ(keys.size(), 186u);
    std::set<std::string> aliases;
    for (size_t i = 0; i < formula_alias_count; ++i) {
        EXPECT_TRUE(aliases.insert(formula_aliases[i].text).second) << "repeated alias " << formula_aliases[i].text;
        EXPECT_EQ(keys.count(formula_aliases[i].becomes), 1u) << "alias target " << formula_aliases[i].becomes;
    }
}

// A key is reachable when some typed line has it as its compact key and finds
// its row. Typed as it stands each key is such a line, except that "delta" is
// folded to "d" (a "_" inside the word keeps it), and five keys no line can
// reach: parentheses and "*" are always stripped (rows 37, 43, 59), and the
// unspaced Bernoulli keys hold four letter runs (row 52).
TEST(formula_base, every_key_reaches_its_row_but_the_dead_ones) {
    const std::set<std::pair<int, int>> dead = { { 37, 3 }, { 43, 2 }, { 52, 1 }, { 52, 2 }, { 59, 2 } };
    for (size_t row = 0; row < formula_base_count; ++row) {
        for (int k = 0; k < 3; ++k) {
            const std::string key = formula_base[row].keys[k];
            std::string       typed = key;
            if (const size_t delta = typed.find("delta"); delta != std::string::npos) {
                typed.insert(delta + 4, "_");
            }
            SCOPED_TRACE("row " + std::to_string(row + 1) + " key " + key);
            formula_match match;
            const bool    found = formula_lookup(typed, match);
            const bool    reached = found && formula_compact_key(typed) == key &&
                                 match.equation == formula_base[row].equation &&
                                 match.name == formula_base[row].name &&
                                 match.solved_forms == formula_base[row].solved_forms;
            EXPECT_EQ(reached, dead.count({ static_cast<int>(row + 1), k + 1 }) == 0);
        }
    }
    for (int row : { 37, 43, 52, 59 }) {
        formula_match match;
        // The dead keys' rows answer through key 1; row 52 when spaced into
        // shorter letter runs.
        const std::string key = row == 52 ? "p1 + 0.5 rho v1^2 + rho g h1 = p2 + 0.5 rho v2^2 + rho g h2"
                                          : formula_base[row - 1].keys[0];
        ASSERT_TRUE(formula_lookup(key, match)) << row;
        EXPECT_EQ(match.name, formula_base[row - 1].name);
    }
}

} // namespace
