// Hidden route tags and the cut-to-buffer formatting the stages print with.
#include "hidden-texts.h"
#include "text-format.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

namespace {

// Checks the fixed texts looked up by id, then the formatter that cuts its output to a buffer
// size. The first test holds every text to a literal byte length and to being distinct. The second
// reads a tab-separated file into a map and compares each text, word for word, with the entry
// stored under its paired name. The tests share no state, so they can run in any order.
TEST(hidden_texts, fixed_lengths_and_distinct) {
    const struct {
        ch1_hidden_text_id id;
        size_t             size;
    } texts[] = {
        { CH1_HIDDEN_ROUTE_TAG_DIRECT, 16 }, { CH1_HIDDEN_ROUTE_TAG_EXACT, 25 }, { CH1_HIDDEN_ROUTE_TAG_ONE, 25 },
        { CH1_HIDDEN_ROUTE_TAG_TWO, 30 },    { CH1_HIDDEN_ROUTE_TAG_FOUR, 29 },
        { CH1_HIDDEN_CUBE_ROOT_A, 13 },      { CH1_HIDDEN_CUBE_ROOT_B, 12 },
        { CH1_HIDDEN_CUBED_NOT_POWER, 10 },  { CH1_HIDDEN_RELATIVE_SPEED, 18 },
    };
    std::set<std::string> seen;
    for (const auto & t : texts) {
        const std::string text = ch1_hidden_text(t.id);
        EXPECT_EQ(text.size(), t.size) << text;
        EXPECT_EQ(ch1_hidden_text_size(t.id), t.size);
        EXPECT_TRUE(seen.insert(text).second) << text;
        EXPECT_NE(text, "<|L1_VOICE_DIRECT|>");
    }
    // The count is one past the last id and -1 lies before the first; both must give an empty text
    // or size 0 rather than index outside the table.
    EXPECT_EQ(ch1_hidden_text(CH1_HIDDEN_TEXT_COUNT), "");
    EXPECT_EQ(ch1_hidden_text_size(static_cast<ch1_hidden_text_id>(-1)), 0u);
}

// The engine's text store: name -> text, with its escapes undone.
std::map<std::string, std::string> engine_hidden_texts() {
    std::map<std::string, std::string> texts;
    std::ifstream                      in(CH1_ENGINE_HIDDEN_TEXTS_TSV);
    std::string                        line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        size_t tab[4];
        size_t from = 0;
        // Once a tab is not found, the search start stays at npos and later searches fail too, so
        // testing the fourth tab alone proves that all four exist.
        for (size_t & t : tab) {
            t    = line.find('\t', from);
            from = t == std::string::npos ? t : t + 1;
        }
        if (tab[3] == std::string::npos) {
            continue;
        }
        // The text is the fourth field. With tabs at 1, 3, 5 and 10 it starts at 6 and runs 10 - 5
        // - 1 = 4 bytes.
        const std::string raw = line.substr(tab[2] + 1, tab[3] - tab[2] - 1);
        std::string       text;
        for (size_t i = 0; i < raw.size(); ++i) {
            // Stepping over the escaped character keeps a doubled backslash before an n from
            // turning into a newline. A backslash that ends the field is kept as it stands.
            if (raw[i] == '\\' && i + 1 < raw.size()) {
                const char e = raw[++i];
                text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            } else {
                text += raw[i];
            }
        }
        texts[line.substr(0, tab[0])] = text;
    }
    return texts;
}

// The layer's standalone build keeps plain copies of texts the engine stores
// scrambled; both builds must give the same words.
TEST(hidden_texts, agree_with_the_engine_store) {
    const auto store = engine_hidden_texts();
    // A file that cannot be opened gives an empty map, so this stops with the path instead of a
    // failure about a name.
    ASSERT_FALSE(store.empty()) << CH1_ENGINE_HIDDEN_TEXTS_TSV;
    const struct {
        ch1_hidden_text_id id;
        const char *       engine_name;
    } texts[] = {
        { CH1_HIDDEN_ROUTE_TAG_DIRECT, "ROUTE_DIRECT" },       { CH1_HIDDEN_ROUTE_TAG_EXACT, "ROUTE_EXACT" },
        { CH1_HIDDEN_ROUTE_TAG_ONE, "ROUTE_SINGLE" },          { CH1_HIDDEN_ROUTE_TAG_TWO, "ROUTE_TWO_CHANNELS" },
        { CH1_HIDDEN_ROUTE_TAG_FOUR, "ROUTE_FOUR_CHANNELS" },  { CH1_HIDDEN_CUBE_ROOT_A, "CUBE_ROOT_PHRASE_A" },
        { CH1_HIDDEN_CUBE_ROOT_B, "CUBE_ROOT_PHRASE_B" },      { CH1_HIDDEN_CUBED_NOT_POWER, "CUBED_NOT_POWER" },
        { CH1_HIDDEN_RELATIVE_SPEED, "RELATIVE_SPEED" },
    };
    // An id added to the enum without a row here stops the build.
    static_assert(std::size(texts) == CH1_HIDDEN_TEXT_COUNT, "every hidden text of the layer is compared");
    for (const auto & t : texts) {
        ASSERT_TRUE(store.count(t.engine_name)) << t.engine_name;
        EXPECT_EQ(ch1_hidden_text(t.id), store.at(t.engine_name)) << t.engine_name;
    }
}

TEST(text_format, cuts_at_capacity_minus_one) {
    EXPECT_EQ(ch1_format_cut(64, "%.10g%% off %.10g = %.10g", 20.0, 50.0, 40.0), "20% off 50 = 40");
    // One byte of the capacity goes to the terminator, so 6 keeps five bytes of "(12)^2 = 144".
    EXPECT_EQ(ch1_format_cut(6, "(%d)^2 = %d", 12, 144), "(12)^");
    EXPECT_EQ(ch1_format_cut(1, "%s", "x"), "");
    EXPECT_EQ(ch1_format_cut(0, "%s", "x"), "");
    // a cut may fall inside a multi-byte character, as snprintf would leave it
    EXPECT_EQ(ch1_format_cut(3, "%s", "a\xE2\x88\x92"), "a\xE2");
}

} // namespace
