// The channel texts of a multi-channel answer: which roles a prompt gets, how
// a raw continuation is trimmed to one clause, and how the merge drops,
// orders and heads the channel sentences.
#include "channels/channel-merge.h"
#include "channels/channel-role.h"
#include "channels/clause-trim-words.h"
#include "channels/clause-trim.h"
#include "state/engine-state.h"
#include "turn/sampler-chain.h"
#include "vault/hidden-texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Copies the names in channel order, so one vector comparison checks the number of roles, their
// order and their texts together.
std::vector<std::string> names_of(const std::vector<channel_role> & roles) {
    std::vector<std::string> names;
    for (const channel_role & r : roles) {
        names.emplace_back(r.name);
    }
    return names;
}

TEST(ChannelRoles, FlagsPickTheRolesOfEachSet) {
    // Each flag is a bit of its own, so a row can combine them with |: CMP | TECH is 6, the number
    // the trace prints for that row.
    enum flag { NEG = 1, CMP = 2, TECH = 4, BIO = 8, PHYS = 16, ADV = 32, EXACT = 64 };
    struct row {
        int32_t                  mode;
        int                      flags;
        std::vector<std::string> names;
    };
    // The first channel keeps one name whatever the flags are; only the number of channels changes
    // it, from A in a pair to A1 among four.
    const std::string a2    = "Hemisphere A (Thesis)";
    const std::string a4    = "Hemisphere A1 (Thesis)";
    // Rows with several flags pin which one wins. In a pair, negation beats comparison, comparison
    // beats tech, and neurobiology beats physics. Among four, each place has its own ranking: with
    // EXACT, CMP, TECH, BIO and NEG set, B1 follows exact, A2 follows neurobiology rather than
    // tech, and B2 follows negation. EXACT alone changes nothing in a pair. Modes 0 and 1 give the
    // same four-channel layout as mode 3.
    const row         rows[] = {
        {2, 0, {a2, "Hemisphere B (Counter-Flow)"}},
        {2, NEG | CMP | TECH, {a2, "Hemisphere B (Polarity Guard)"}},
        {2, CMP | TECH, {a2, "Hemisphere B (Contrast)"}},
        {2, TECH | BIO, {a2, "Hemisphere B (Mechanism)"}},  // tech before bio in the pair
        {2, BIO | PHYS, {a2, "Hemisphere B (Neuro-Mechanism)"}},
        {2, PHYS | ADV, {a2, "Hemisphere B (Physical Law)"}},
        {2, ADV, {a2, "Hemisphere B (Synthesis)"}},
        {2, EXACT, {a2, "Hemisphere B (Counter-Flow)"}},
        {3, 0, {a4, "Hemisphere B1 (Counter-Flow)", "Hemisphere A2 (Deep Structure)", "Hemisphere B2 (PFC Synthesis)"}},
        {3, EXACT | CMP | TECH | BIO | NEG,
         {a4, "Hemisphere B1 (Math Anchor)", "Hemisphere A2 (Neuro-Mechanism)", "Hemisphere B2 (Polarity Guard)"}},
        {1, CMP | TECH, {a4, "Hemisphere B1 (Contrast)", "Hemisphere A2 (Systems Internals)", "Hemisphere B2 (PFC Synthesis)"}},
        {0, 0, {a4, "Hemisphere B1 (Counter-Flow)", "Hemisphere A2 (Deep Structure)", "Hemisphere B2 (PFC Synthesis)"}},
    };
    for (const row & r : rows) {
        // A new result for each row keeps one row's flags from leaking into the next.
        ch1_result in;
        in.channel_mode   = r.mode;
        in.negation       = (r.flags & NEG) != 0;
        in.topic_compare  = (r.flags & CMP) != 0;
        in.topic_tech     = (r.flags & TECH) != 0;
        in.topic_neurobio = (r.flags & BIO) != 0;
        in.topic_physmath = (r.flags & PHYS) != 0;
        in.topic_advice   = (r.flags & ADV) != 0;
        in.exact          = (r.flags & EXACT) != 0;
        SCOPED_TRACE(testing::Message() << "mode " << r.mode << " flags " << r.flags);
        EXPECT_EQ(names_of(hemisphere_roles(in)), r.names);
    }
}

// The temperature a channel samples at, read back from the spread of its
// chain's probabilities over two close logits: p0 / p1 = exp((l0 - l1) / T).
float sampled_temperature(const channel_role & role) {
    constexpr int32_t n_vocab = 64;
    llama_sampler *   chain   = channel_sampling_chain(n_vocab, 0.7f, role.temperature, 99);
    std::vector<llama_token_data> row(n_vocab);
    for (llama_token t = 0; t < n_vocab; ++t) {
        // Only tokens 0 and 1 matter: at -100 the others get practically no probability, so the
        // ratio of the first two depends on the temperature alone.
        row[static_cast<size_t>(t)] = {t, t == 0 ? 1.0f : t == 1 ? 0.9f : -100.0f, 0.0f};
    }
    // The array points into row, which must outlive it. It is marked unsorted with nothing
    // selected, as a sampler expects before it has run.
    llama_token_data_array cur{row.data(), row.size(), -1, false};
    llama_sampler_apply(chain, &cur);
    // The chain can be freed here because the probabilities were written to the caller's array,
    // not kept in the chain.
    llama_sampler_free(chain);
    float p0 = 0.0f;
    float p1 = 0.0f;
    // Samplers may reorder or shorten the array, so the two tokens are found by id, not by index.
    for (size_t i = 0; i < cur.size; ++i) {
        if (cur.data[i].id == 0) {
            p0 = cur.data[i].p;
        } else if (cur.data[i].id == 1) {
            p1 = cur.data[i].p;
        }
    }
    // For T = 0.18 the ratio is exp(0.1 / 0.18), about 1.74; its logarithm is 0.556, and 0.1 /
    // 0.556 gives 0.18 back. If token 1 was dropped, the result is 0, which matches no expected
    // temperature and so fails the test instead of dividing by zero.
    return p1 > 0.0f ? 0.1f / std::log(p0 / p1) : 0.0f;
}

TEST(ChannelRoles, EachChannelSamplesAtItsRoleTemperature) {
    ch1_result two;
    two.channel_mode = 2;
    const auto pair  = hemisphere_roles(two);
    ch1_result four;
    four.channel_mode = 3;
    const auto quad   = hemisphere_roles(four);
    // The rows hold references into pair and quad, so both vectors must stay alive and unchanged
    // until the loop ends.
    struct row { const char * what; const channel_role & role; float temperature; };
    const row rows[] = {
        {"pair thesis", pair[0], 0.18f},
        {"pair counter-flow", pair[1], 0.34f},
        {"four-channel thesis", quad[0], 0.15f},
        {"four-channel counter-flow", quad[1], 0.30f},
        {"four-channel synthesis", quad[3], 0.35f},
    };
    for (const row & r : rows) {
        // The closest two temperatures in the table, 0.34 and 0.35, lie 0.01 apart, so a tolerance
        // of 0.002 absorbs float error and still tells the roles apart.
        EXPECT_NEAR(sampled_temperature(r.role), r.temperature, 2e-3f) << r.what;
    }
}

// The openings and the closing instruction are prompt and answer text: a
// contract, checked as they stand.
TEST(ChannelRoles, OpeningsAndInstructionAreTheirTexts) {
    ch1_result two;
    two.channel_mode = 2;
    const auto pair  = hemisphere_roles(two);
    EXPECT_STREQ(pair[0].opening, "Essentially,");
    EXPECT_STREQ(pair[1].opening, "Structurally,");  // the two-channel counter-flow
    ch1_result four;
    four.channel_mode = 3;
    const auto quad   = hemisphere_roles(four);
    EXPECT_STREQ(quad[1].opening, "Mechanically,");  // the four-channel counter-flow
    EXPECT_STREQ(quad[3].instruction, "Close with a clear practical takeaway in ONE complete sentence (14-20 words).");
}

// A word added to or lost from a table fails here even when no trimming row uses it. A word
// swapped for another keeps the count and passes.
TEST(ClauseTrim, WordTablesHaveTheirSizes) {
    EXPECT_EQ(k_clause_connector_count, 31u);
    EXPECT_EQ(k_clause_relative_word_count, 5u);
    EXPECT_EQ(k_clause_dangling_word_count, 115u);
}

TEST(ClauseTrim, Table) {
    // Rows about labels pass this text; the others pass null, which means there is no label to
    // strip.
    const char * const thesis = "Hemisphere A (Thesis)";
    struct row {
        const char * name;
        std::string  in;
        const char * label;
        std::string  out;
    };
    // Several rows come in pairs around a length limit. A line feed after 50 bytes cuts the text,
    // while one after 30 is joined with a space. An unclosed parenthesis at offset 31 is cut off,
    // while one at offset 6 stays. "The sky is blue." is long enough to stand alone, but "Yes." is
    // not. Whatever remains, unless empty, ends in one period.
    const row rows[] = {
        {"empty stays empty", "  \n-- ", nullptr, ""},
        {"label with colon", "Hemisphere A (Thesis):   essentially, water boils at one hundred degrees.", thesis,
         "Essentially, water boils at one hundred degrees."},
        {"bold label", "**Hemisphere A (Thesis)**: water boils at one hundred degrees.", thesis,
         "Water boils at one hundred degrees."},
        {"bold label, colon inside", "- **Hemisphere A (Thesis):** water boils.", thesis, "Water boils."},
        {"label is case-sensitive", "hemisphere A (Thesis): water boils.", thesis, "Hemisphere A (Thesis): water boils."},
        {"decimal number keeps its period", "the ratio is about 3.14.", nullptr, "The ratio is about 3.14."},
        {"three digits keep the period", "the answer is 144.", nullptr, "The answer is 144."},
        {"list number: period back at the end", "Essentially, the list continues with item 2.", nullptr,
         "Essentially, the list continues with item 2."},
        {"late line feed cuts", "Water boils at one hundred degrees near sea level.\nAnd more text.", nullptr,
         "Water boils at one hundred degrees near sea level."},
        {"early line feed joins", "Heat flows from warm to cooler\nregions quickly.", nullptr,
         "Heat flows from warm to cooler regions quickly."},
        {"unclosed parenthesis", "Essentially, the boiling point (which depends on pressure", nullptr,
         "Essentially, the boiling point."},
        {"early unclosed parenthesis stays", "Water (liquid form", nullptr, "Water (liquid form."},
        {"cut after an earlier sentence", "The sky is blue. It looks bright because of scattering", nullptr,
         "The sky is blue."},
        {"sentence too short to keep", "Yes. It is blue and bright", nullptr, "Yes. It is blue and bright."},
        {"connector cut", "Essentially, the engine runs hot, because friction builds up", nullptr,
         "Essentially, the engine runs hot."},
        {"short tail after a late comma", "Essentially, the pressure inside the sealed vessel rises, quickly", nullptr,
         "Essentially, the pressure inside the sealed vessel rises."},
        {"dangling words", "Essentially, water boils faster at higher altitudes and the", nullptr,
         "Essentially, water boils faster at higher altitudes."},
        {"dangling words, then the comma", "Essentially, heat moves from hot to cold areas, mostly by the", nullptr,
         "Essentially, heat moves from hot to cold areas."},
        {"dangling words up to a relative word", "Essentially the heavy metal block sinks in water which is the",
         nullptr, "Essentially the heavy metal block sinks in water."},
        {"trailing dash", "Essentially, it works \xE2\x80\x94", nullptr, "Essentially, it works."},
        {"capital only for a-z", "3 apples remain", nullptr, "3 apples remain."},
    };
    for (const row & r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(clause_trim(r.in, r.label), r.out);
    }
}

TEST(ClauseTrim, TrailingConnectors) {
    // The dashes U+2013 and U+2015 share their first two bytes with U+2016, so the third byte has
    // to decide; matching on the first two would eat U+2016 as well. The period is not a
    // connector, and a text of connectors alone becomes empty.
    const std::pair<std::string, std::string> rows[] = {
        {"abc ,;:-([\t\r\n", "abc"},
        {"abc \xE2\x80\x93\xE2\x80\x95 -", "abc"},
        {"abc\xE2\x80\x96", "abc\xE2\x80\x96"},  // U+2016 is no dash
        {"(", ""},
        {"abc.", "abc."},
    };
    for (const auto & [in, out] : rows) {
        // The trim works in place, so it gets a copy and the row's input stays whole for the
        // failure message.
        std::string t = in;
        trim_trailing_connectors(t);
        EXPECT_EQ(t, out) << in;
    }
}

// The merge reads the expert count from the global engine state, which all tests in the process
// share. Each test here sets its own count, and TearDown puts the old one back even after a failed
// assertion.
class ChannelMerge : public testing::Test {
protected:
    void SetUp() override { saved_ = g_engine.experts_per_token; }
    void TearDown() override { g_engine.experts_per_token = saved_; }

    int32_t saved_ = 4;
};

const char * const kS0 = "Essentially, water boils at one hundred degrees at sea level.";
const char * const kS1 = "Numerically, the boiling point drops by one degree per three hundred meters.";
const char * const kS2 = "Biologically, proteins in food start to change shape near that point.";
const char * const kS3 = "Practically, cook pasta a little longer when you are high in the mountains.";

TEST_F(ChannelMerge, KeepsLongDistinctSentencesInPairs) {
    // Eight experts on four channels would need 32 slots; the meter stops at 16.
    g_engine.experts_per_token = 8;
    ch1_result r;
    r.channel_mode = 3;
    r.exact        = true;
    r.topic_neurobio = true;
    const auto roles = hemisphere_roles(r);
    // The first output repeats its role's name in bold, as a model may do. The expected body has
    // the bare sentence, so the merge has to strip that label.
    const std::vector<std::string> outputs = {
        std::string("**") + roles[0].name + "**: " + kS0, kS1, kS2, kS3};
    // 40 tokens over 20 decode passes give the 2.00 tokens per pass expected in the header.
    const std::string merged = channel_merge(roles, outputs, r, 40, 20);
    const std::string list   = std::string(roles[0].name) + " <-> " + roles[1].name + " <-> " + roles[2].name +
                             " <-> " + roles[3].name;
    EXPECT_NE(merged.find("route: " + hidden_text(HIDDEN_H16_DEFAULT_ROUTE_TAG) + " | gear: 3 | channels: 4 (" + list +
                          " | Bus Meter: 16/16 slots (100% Load, 0% Flood, 100% Co-Fetch) -> Mirvel 72B Landing -> "
                          "PFC-10B) | tokens: 40 | decode passes: 20 | tokens per pass: 2.00"),
              std::string::npos)
        << merged;
    // Sentences are joined in twos by a space, and the pairs by a blank line. The exact line shows
    // 0 and empty brackets because r sets neither a value nor an explanation.
    const std::string body = std::string("**Exact Calculation:** 0 ().\n\n") + kS0 + " " + kS1 + "\n\n" + kS2 + " " + kS3;
    // This must stop the test when the text is too short: the unsigned subtraction below would
    // wrap and substr would throw.
    ASSERT_GE(merged.size(), body.size());
    EXPECT_EQ(merged.substr(merged.size() - body.size()), body);
}

TEST_F(ChannelMerge, DropsShortSparseAndRepeatedSentences) {
    g_engine.experts_per_token = 1;
    ch1_result r;
    r.channel_mode = 3;
    // A tag set here takes the place of the default one the previous test expects.
    r.route_tag    = "<|ROUTE_TEST|>";
    const auto roles = hemisphere_roles(r);
    // Short (27 bytes); four words only; same first 48 bytes as the first in
    // another case; then one that is kept.
    const std::vector<std::string> outputs = {
        kS0, "Water boils at one hundred.", "Boiling-point-depression-happens at altitude.",
        "ESSENTIALLY, WATER BOILS AT ONE HUNDRED DEGREES at any place on earth."};
    // With no tokens and no passes counted, the header still has to show a rate, and it shows
    // 1.00.
    const std::string merged = channel_merge(roles, outputs, r, 0, 0);
    // The count stays at the four channels that ran, while the brackets name only those whose
    // sentence was kept, here the first. One expert on four channels fills 4 of 16 slots, which is
    // 25%.
    EXPECT_NE(merged.find("route: <|ROUTE_TEST|> | gear: 3 | channels: 4 (Hemisphere A1 (Thesis) | Bus Meter: 4/16 slots "
                          "(25% Load"),
              std::string::npos)
        << merged;
    EXPECT_NE(merged.find("tokens per pass: 1.00"), std::string::npos);
    EXPECT_EQ(merged.substr(merged.size() - std::string(kS0).size()), kS0);
    // The period matters: the kept sentence also contains "hundred", but followed by "degrees".
    EXPECT_EQ(merged.find("hundred."), std::string::npos);
    EXPECT_EQ(merged.find("Boiling-point"), std::string::npos);
    EXPECT_EQ(merged.find("any place"), std::string::npos);
}

TEST_F(ChannelMerge, BusMeterAndEmptyMerge) {
    struct row { int32_t experts; size_t channels; const char * meter; };
    // Used slots are the experts, at least 1, times the channels, at most 16. The percentage is
    // cut, not rounded: 2 of 16 is 12.5 and shows as 12, 6 of 16 is 37.5 and shows as 37.
    const row rows[] = {
        {1, 2, "Bus Meter: 2/16 slots (12% Load"},
        {8, 4, "Bus Meter: 16/16 slots (100% Load"},
        {8, 2, "Bus Meter: 16/16 slots (100% Load"},
        {0, 4, "Bus Meter: 4/16 slots (25% Load"},  // at least one expert
        {4, 4, "Bus Meter: 16/16 slots (100% Load"},
        {6, 1, "Bus Meter: 6/16 slots (37% Load"},
    };
    ch1_result r;
    r.channel_mode = 2;
    r.exact        = true;
    r.exact_value  = 144.0;
    r.explanation  = "(12)^2 = 144";
    for (const row & w : rows) {
        g_engine.experts_per_token = w.experts;
        std::vector<channel_role> roles = hemisphere_roles(ch1_result{});
        // The channel count is set through the roles alone. The header follows their number, not
        // r.channel_mode, which stays 2 in every row.
        roles.resize(w.channels);
        // "no" is too short to be kept, so every channel's sentence is dropped.
        const std::vector<std::string> outputs(w.channels, "no");
        const std::string merged = channel_merge(roles, outputs, r, 0, 0);
        SCOPED_TRACE(w.meter);
        // With nothing kept the list of names is empty, which leaves "( | " right before the
        // meter.
        EXPECT_NE(merged.find(std::string("channels: ") + std::to_string(w.channels) + " ( | " + w.meter),
                  std::string::npos)
            << merged;
        // A whole value prints without decimals, and the blank line after the exact line stays
        // even though no sentence follows.
        const std::string tail = "**Exact Calculation:** 144 ((12)^2 = 144).\n\n";
        EXPECT_EQ(merged.substr(merged.size() - tail.size()), tail) << "nothing kept: header and exact line only";
    }
}

}  // namespace
