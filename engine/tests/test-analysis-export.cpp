// The analysis export: cue sections, statistics, the last-analysis fields and
// the advisory cue of a loaded secondary model.
#include "corvane_llama_moe.h"

#include "analysis/analysis-cue.h"
#include "formula-rotor.h"
#include "state/engine-state.h"
#include "vault/key-vault.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

const std::string kStories = std::string(CORVANE_TEST_MODELS_DIR) + "/stories260K.gguf";
const std::string kThanks  = "You\xE2\x80\x99re welcome! If you need anything else, just let me know.";
const std::string kAdvisory = "Advisory Steno Cue (verify independently with 20B weights; override any error): ";

// codes and stats start zeroed, so a slot the export leaves alone reads the same as one it sets to
// zero.
struct analysis {
    int32_t                 result = -9;
    std::string             cue;
    std::array<uint32_t, 8> codes{};
    std::array<double, 10>  stats{};
};

// The cue buffer is filled with x and read back as a C string, so leftover x's show up in the cue
// if no terminator was written within cap. cap must be at least 1 to leave room for that
// terminator.
analysis analyse(const std::string & prompt, int32_t max_cue_tokens, int32_t cap = 4096) {
    analysis a;
    std::string buf(static_cast<size_t>(cap), 'x');
    a.result = cv_g72_05(prompt.c_str(), max_cue_tokens, 0, buf.data(), cap, a.codes.data(), a.stats.data());
    a.cue    = buf.c_str();
    return a;
}

TEST(AnalysisCue, Sections) {
    ch1_result direct;
    // All three flags are set, yet only the marker and the reply come out: a direct answer takes
    // precedence over the math and negation sections.
    direct.direct = direct.negation = direct.exact = true;
    direct.direct_reply = "Hi!";
    EXPECT_EQ(analysis_cue_sections(direct, "L1_VOICE_DIRECT: "), "L1_VOICE_DIRECT: Hi!");

    ch1_result all;
    // Without a direct answer the marker M is left out. Math comes before negation, and
    // topic_quantity puts the bracketed tag in front.
    all.topic_quantity = all.exact = all.negation = true;
    all.explanation    = "3 * 4 = 12";
    all.negation_words = "not";
    EXPECT_EQ(analysis_cue_sections(all, "M"),
              "[WORD-MATH-FORMULA]Exact Verified Math (CH1/CH3): 3 * 4 = 12. "
              "Polarity Lock (CH1): Strictly preserve negation [not].");

    ch1_result negation;
    negation.negation       = true;
    negation.negation_words = "can't,won't";
    EXPECT_EQ(analysis_cue_sections(negation, "M"), "Polarity Lock (CH1): Strictly preserve negation [can't,won't].");
    EXPECT_EQ(analysis_cue_sections(ch1_result{}, "M"), "");

    std::string cue;
    analysis_cue_append_advisory(cue, "check units");
    EXPECT_EQ(cue, kAdvisory + "check units");
    // A cue that already holds text gets a line feed before the advisory prefix; the empty one
    // above gets none.
    cue = "A";
    analysis_cue_append_advisory(cue, "b");
    EXPECT_EQ(cue, "A\n" + kAdvisory + "b");
}

TEST(AnalysisCue, LimitTrimAndCopy) {
    // Zero and below turn the advisory cue off. Positive requests are clamped to 12..48, so 1 and
    // 5 both become 12, 30 stays and 100 becomes 48.
    const std::pair<int32_t, int32_t> limits[] = { { -3, 0 }, { 0, 0 }, { 1, 12 }, { 5, 12 }, { 30, 30 }, { 100, 48 } };
    for (const auto & [in, out] : limits) {
        EXPECT_EQ(analysis_cue_token_limit(in), out) << in;
    }
    std::string t = "cue \n \n";
    analysis_cue_trim_end(t);
    EXPECT_EQ(t, "cue");
    t = " \n\n ";
    analysis_cue_trim_end(t);
    EXPECT_EQ(t, "");

    // The size counts the terminator: 4 leaves room for three bytes of abcdef, and 1 for the
    // terminator alone.
    char out[4] = { 'x', 'x', 'x', 'x' };
    analysis_cue_copy_out("abcdef", out, 4);
    EXPECT_STREQ(out, "abc");
    analysis_cue_copy_out("abcdef", out, 1);
    EXPECT_STREQ(out, "");
}

TEST(AnalysisExport, WithoutSecondaryModel) {
    // The calls below ask for 24 cue tokens, so a secondary model still loaded would append an
    // advisory cue and fill slots 4 to 7.
    cv_g72_04();
    const analysis neg = analyse("Do not use zero", 24);
    EXPECT_EQ(neg.result, 2);
    // The word zero is locked as a negation word too; the words keep their prompt order and are
    // joined by a bare comma.
    EXPECT_EQ(neg.cue, "Polarity Lock (CH1): Strictly preserve negation [not,zero].");
    EXPECT_EQ(neg.stats[1], 1.0);
    EXPECT_EQ(neg.stats[2], 0.0);
    for (int slot : { 4, 5, 6, 7, 9 }) {
        EXPECT_EQ(neg.stats[slot], 0.0) << slot;
    }
    EXPECT_GE(neg.stats[0], 0.0);
    EXPECT_TRUE(g_engine.negation);
    EXPECT_EQ(g_engine.negation_words, "not,zero");
    EXPECT_FALSE(g_engine.exact);

    // A direct answer is the marker and the reply alone.
    const analysis thanks = analyse("thanks!", 24);
    EXPECT_EQ(thanks.result, 0);
    EXPECT_EQ(thanks.cue, "L1_VOICE_DIRECT: " + kThanks);
    EXPECT_FALSE(g_engine.negation) << "each analysis overwrites the last one";

    // cue_cap 1: an empty cue, everything else as usual
    const analysis tiny = analyse("Do not use zero", 0, 1);
    EXPECT_EQ(tiny.cue, "");
    EXPECT_EQ(tiny.result, 2);
    // The codes equal those of the first call although cap and token limit differ, so neither
    // setting may influence them.
    EXPECT_EQ(tiny.codes, neg.codes);
    EXPECT_EQ(tiny.stats[1], 1.0);

    // Eleven bytes hold ten characters and the terminator, which cuts the cue inside the word
    // Lock.
    const analysis cut = analyse("Do not use zero", 0, 11);
    EXPECT_EQ(cut.cue, "Polarity L");
}

// Arithmetic and conversion prompts: the exact value in the statistics and the
// turn fields, its explanation in the cue, and the channel mode as the result.
TEST(AnalysisExport, ArithmeticAndConversions) {
    cv_g72_04();
    const struct {
        const char * prompt;
        int32_t      mode;
        bool         exact;
        double       value;
        std::string  cue;
    } cases[] = {
        { "12 squared", 0, true, 144, "Exact Verified Math (CH1/CH3): (12)^2 = 144." },
        { "10 km to miles", 0, true, 10 / 1.609344,
          "Exact Verified Math (CH1/CH3): 10 km = 6.213712 miles (IEEE-754 rounded)." },
        { "500 kcal to joules", 0, true, 2092000, "Exact Verified Math (CH1/CH3): 500 kcal = 2092000 J." },
        { "What is 2+2 and why", 2, true, 4, "Exact Verified Math (CH1/CH3): 2+2 = 4 (IEEE-754 exact)." },
        { "1e308 bar to kpa", 1, false, 0, "" },
        { "7 *", 0, false, 0,
          "L1_VOICE_DIRECT: It looks like you hit Enter before finishing the operation (**7 ***)\xE2\x80\x94type the "
          "full expression (for example `7 * 2`) and I'll calculate it instantaneously." },
    };
    // The quotient 10 / 1.609344 is compared at double precision although the cue prints six
    // decimals, and 500 kcal * 4184 gives 2092000 J. 1e308 bar * 100 would exceed the largest
    // double, about 1.8e308, so that row expects no exact value and no cue.
    for (const auto & c : cases) {
        SCOPED_TRACE(c.prompt);
        const analysis a = analyse(c.prompt, 0);
        EXPECT_EQ(a.result, c.mode);
        EXPECT_EQ(a.cue, c.cue);
        // The unfinished "7 *" gets a direct reply while exact stays false, so an immediate answer
        // does not imply a verified number.
        EXPECT_EQ(a.stats[2], c.exact ? 1.0 : 0.0);
        EXPECT_DOUBLE_EQ(a.stats[3], c.value);
        EXPECT_EQ(g_engine.exact, c.exact);
    }
}

// The calculators answer at once with their blocks: shopping, interlock,
// rotor and canned answers, with the mended readings.
TEST(AnalysisExport, CalculatorAnswers) {
    cv_g72_04();
    const struct {
        const char * prompt;
        bool         exact;
        double       value;
        const char * cue_start;
    } cases[] = {
        { "I have $20 and apples cost $3 each. How many can I buy?", true, 6, "L1_VOICE_DIRECT: You can buy **6 items**" },
        { "$80 dinner with 15% tip total", true, 92, "L1_VOICE_DIRECT: \xF0\x9F\x9B\x92 **Exact Total with `15%` Tax/Tip" },
        { "stopping distance at 60 mph, price of new tires", true, 54.27286643573493,
          "L1_VOICE_DIRECT: \xF0\x9F\x9A\x97 **ADAS / ISO-26262 KINEMATIC ENVELOPE" },
        { "loan of 300,000 at 5% over 30 years", true, 1610.4648690364193,
          "L1_VOICE_DIRECT: \xF0\x9F\x8F\xA6 **LOAN & MORTGAGE AMORTIZATION SOLVER" },
        { "How long to drive 30 miles at 60 mph", true, 0.5,
          "L1_VOICE_DIRECT: \xF0\x9F\x9A\x97 **KINEMATICS TRAVEL TIME SOLVER" },
        { "What is an electron?", false, 0, "L1_VOICE_DIRECT: \xE2\x9A\x9B\xEF\xB8\x8F **An electron" },
        { "Translate to Spanish: the patient isn't allergic to 500 mg penicillin", false, 0,
          "L1_VOICE_DIRECT: \xF0\x9F\x9B\xA1\xEF\xB8\x8F **CH1 POLARITY-LOCKED CLINICAL TRANSLATION" },
    };
    // The shopping value is cut to whole items, 20 / 3 giving 6; the tip row expects the total, 80
    // * 1.15 = 92; the travel time is in hours, 30 / 60 = 0.5.
    for (const auto & c : cases) {
        SCOPED_TRACE(c.prompt);
        const analysis a = analyse(c.prompt, 0);
        EXPECT_EQ(a.result, 0);
        // A cue shorter than the expected start is returned whole by substr and fails the
        // comparison instead of throwing.
        EXPECT_EQ(a.cue.substr(0, std::string(c.cue_start).size()), c.cue_start);
        EXPECT_EQ(a.stats[2], c.exact ? 1.0 : 0.0);
        // The tolerance grows with the value: about 1.6e-6 for the loan payment near 1610, and
        // still 1e-9 for rows that expect 0.
        EXPECT_NEAR(a.stats[3], c.value, 1e-9 * (1 + c.value));
    }
}

// A formula prompt is answered at once with its rotor-stamped block.
TEST(AnalysisExport, FormulaBlock) {
    cv_g72_04();
    const uint32_t k = 2; // the ideal gas law's rotor step
    char           sig[16];
    // The signature is the low 32 bits of the mix, ten characters with the 0x, which fit sig with
    // its terminator. Signature and angle are computed here; the rest of the block must match byte
    // for byte.
    std::snprintf(sig, sizeof sig, "0x%08X", static_cast<unsigned>(rotor_mix64(k, kFormulaRotorBank)));
    const analysis a = analyse("PV = nRT", 0);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.cue, "L1_VOICE_DIRECT: 📐 **SYMBOLIC FORMULA & EQUATION GLYPH (`Ideal Gas Law` — Rotor Step `k=2` → `" +
                         std::to_string(rotor_angle(k, kFormulaRotorBank)) +
                         "°`):**\n• **Canonical Equation:** **`P·V = n·R·T`**\n"
                         "• **Solved Forms:** `P = nRT/V  |  V = nRT/P  |  T = PV/(nR)  |  n = PV/(RT)`\n"
                         "• **SI Units & Constants:** P [Pa], V [m³], n [mol], R = 8.31446 J/(mol·K), T [K]\n"
                         "`[RUZORO BIJECTIVE 72-STEP ROTOR • Bank #Z264D5 • Sig " +
                         sig + " • 0.00s]`");
    // A formula counts as exact although it yields no number, so slot 2 is 1.0 beside a value of
    // 0.
    EXPECT_EQ(a.stats[2], 1.0);
    EXPECT_EQ(a.stats[3], 0.0);
    EXPECT_TRUE(g_engine.exact);
    EXPECT_EQ(g_engine.explanation, "Ideal Gas Law: P·V = n·R·T");
}

TEST(AnalysisExport, OddPrompts) {
    const analysis empty = analyse("", 24);
    EXPECT_EQ(empty.result, 1);
    EXPECT_EQ(empty.cue, "");
    EXPECT_EQ(empty.codes[0], 0x6E9FEB45u);

    // 0xFF and 0xFE never occur in UTF-8, 0xC3 lacks its continuation byte, and the last sequence
    // breaks off after two of three bytes. The word between them must still be found.
    const analysis bad = analyse("\xFF\xFE not \xC3\xE2\x80", 0);
    EXPECT_EQ(bad.result, 2);
    EXPECT_EQ(bad.stats[1], 1.0);

    std::string big;
    // The loop passes 4 MiB by less than one 42-byte phrase. The word never occurs about 100,000
    // times, yet slot 1 stays 1.0: it is a flag, not a count.
    while (big.size() < (4u << 20)) {
        big += "never mind the kernel \xE2\x80\x94 what is memory? ";
    }
    const analysis large = analyse(big, 0);
    EXPECT_EQ(large.result, 2);
    EXPECT_EQ(large.stats[1], 1.0);
}

// The secondary model is loaded once for the suite and unloaded at its end, so that tests running
// later get no advisory cue from it.
class AnalysisWithSecondary : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char desc[256];
        std::array<double, 8> st{};
        ASSERT_EQ(cv_g72_03(kStories.c_str(), 2048, 2, desc, sizeof desc, st.data()), 0);
    }
    static void TearDownTestSuite() { cv_g72_04(); }
};

TEST_F(AnalysisWithSecondary, AdvisoryCueFollowsTheFindings) {
    const analysis a = analyse("Do not tell me a story about a dragon", 5);
    EXPECT_EQ(a.result, 2);
    const std::string lock = "Polarity Lock (CH1): Strictly preserve negation [not].";
    // rfind from position 0 can match only at the front, so this fixes the order: finding, line
    // feed, advisory prefix. The size check after it demands model text behind the prefix.
    ASSERT_EQ(a.cue.rfind(lock + "\n" + kAdvisory, 0), 0u) << a.cue;
    EXPECT_GT(a.cue.size(), lock.size() + 1 + kAdvisory.size());
    EXPECT_NE(a.cue.back(), ' ');
    EXPECT_NE(a.cue.back(), '\n');
    EXPECT_EQ(a.stats[4], 1.0);
    EXPECT_GE(a.stats[5], 1.0);
    EXPECT_LE(a.stats[5], 12.0) << "5 is raised to the minimum of 12";
    EXPECT_GT(a.stats[6], 0.0);
    EXPECT_GT(a.stats[7], 0.0);
    EXPECT_TRUE(g_engine.sec_history.empty());
}

TEST_F(AnalysisWithSecondary, TokenLimitAndOff) {
    // 100 is lowered to 48, and more than 12 tokens show that the minimum was not taken as the
    // limit. The prompt has no finding, so the cue starts with the prefix, without a line feed.
    const analysis big = analyse("Once upon a time there was a cat", 100);
    EXPECT_EQ(big.cue.rfind(kAdvisory, 0), 0u) << big.cue;
    EXPECT_LE(big.stats[5], 48.0);
    EXPECT_GT(big.stats[5], 12.0);

    const analysis off = analyse("Once upon a time there was a cat", 0);
    EXPECT_EQ(off.cue, "");
    for (int slot : { 4, 5, 6, 7 }) {
        EXPECT_EQ(off.stats[slot], 0.0) << slot;
    }
}

TEST_F(AnalysisWithSecondary, DirectAnswerGetsNoAdvisoryCue) {
    // 48 tokens are granted, so it is the direct answer and not the limit that suppresses the
    // advisory cue.
    const analysis a = analyse("thanks!", 48);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.cue, "L1_VOICE_DIRECT: " + kThanks);
    for (int slot : { 4, 5, 6, 7 }) {
        EXPECT_EQ(a.stats[slot], 0.0) << slot;
    }
}

TEST_F(AnalysisWithSecondary, LongPromptIsCutToTheContext) {
    std::string longp;
    // 800 repeats of eight words make 6,400 words, well beyond the 2048 passed at loading. Slot 4
    // at 1.0 shows that the advisory run still took place.
    for (int i = 0; i < 800; ++i) {
        longp += "the little dog ran to the park and ";
    }
    const analysis a = analyse(longp, 12);
    EXPECT_EQ(a.stats[4], 1.0) << a.cue;
    EXPECT_LE(a.stats[5], 12.0);
}

} // namespace
