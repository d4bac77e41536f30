// The token step as a state machine, driven by scripted token sequences: end
// tokens, think blocks, harmony channels, the formula-first phase, limits,
// the early end of a short answer, stops and failed decodes.
#include "scripted-token-source.h"
#include "step/token-step.h"
#include "vault/hidden-texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The scripted turns name only the fields they set; the rest keep their
// defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using S = scripted_source;

// Token ids of the scripted vocabulary.
enum : llama_token {
    // The harmony markers start at 30, apart from the text tokens, which run from 10 to 20. The
    // formula test adds ids of its own from 60 on, so a new token must keep clear of these ranges.
    HELLO = 10, WORLD, STOP_MARK, BYE, NEWLINE, THINK_END, EXPR, A,
    PARIS, CAPITAL, IT,
    CHANNEL = 30, START, END_MARK, RETURN, CALL,
};

void add_vocabulary(S & s) {
    s.add(HELLO, "Hello");
    s.add(WORLD, " world");
    s.add(STOP_MARK, ".");
    s.add(BYE, " Bye");
    s.add(NEWLINE, "\n");
    s.add(THINK_END, "</think>");
    s.add(EXPR, " 3*4");
    s.add(A, "a");
    s.add(PARIS, "Paris");
    s.add(CAPITAL, " is the capital of France");
    s.add(IT, " It");
    // Harmony control tokens render as their markers only with special tokens.
    s.add(CHANNEL, "", "<|channel|>");
    // The second text is the one shown with special tokens on; with the plain text empty, a marker
    // adds nothing to the answer.
    s.add(START, "", "<|start|>");
    s.add(END_MARK, "", "<|end|>");
    // The last argument marks an end of generation. <|end|> above goes without it, so the step has
    // to recognise that marker by itself.
    s.add(RETURN, "", "<|return|>", true);
    s.add(CALL, "", "<|call|>", true);
}

struct step_run {
    std::vector<int32_t> results;
    std::string          text;  // the pieces joined
};

// Steps until the turn ends; stop_before raises the stop flag before that
// step (1-based), as another thread would.
step_run run_turn(S & src, size_t stop_before = 0) {
    step_run run;
    // Steps count from 1, so the default stop_before of 0 never matches. The bound of 300 ends a
    // turn that would otherwise run on, and it then shows as a wrong result list.
    for (size_t step = 1; step <= 300; ++step) {
        if (step == stop_before) {
            g_stop_flag.store(true);
        }
        std::string piece;
        const int32_t r = gen_step_token(src, piece);
        run.results.push_back(r);
        run.text += piece;
        // The step only hands its piece back, so this loop extends the engine's answer before the
        // next step, which then finds the text so far.
        g_engine.answer += piece;
        // The result is checked after the piece is stored, because a last or failing step can
        // still carry text: the limit of 2 ends with " world" and 0.
        if (r <= 0) {
            break;
        }
    }
    return run;
}

std::string repeat(const std::string & s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// Expected when <|channel|> comes as the first analysis token. Like the other three texts it is
// fed to the model to open the final channel, and it does not appear in the answer.
const std::string K27 = hidden_text(HIDDEN_K27_FINAL_AFTER_CHANNEL);
// Expected when <|start|> follows analysis text.
const std::string K45 = hidden_text(HIDDEN_K45_FINAL_AFTER_START);
// Expected when the analysis ends with <|end|> or an end of generation, and behind a formula note.
const std::string K52 = hidden_text(HIDDEN_H52_FINAL_OPEN);
// Expected when the analysis budget runs out. With a budget of 3 and the samples A, A, HELLO,
// WORLD after the first A, HELLO is dropped and the answer goes on with " world". If <|end|> comes
// in HELLO's place, the model has closed by itself and K52 is fed instead.
const std::string K53 = hidden_text(HIDDEN_K53_FORCED_FINAL);

// The formula notes of the formula-first phase: what the model wrote is
// evaluated, or flagged as not verifiable.
const std::string NOT_VERIFIED = "\nCH1: formula not machine-verifiable; answer carefully with the numbers given.";
// The model writes " 3*4" and a line feed; the note repeats the expression without the leading
// space.
const std::string NOTE_3X4 = "\nCH1 exact IEEE-754: 3*4 = 12. Use this verified number in the final answer.";

struct step_case {
    const char *             name;
    scripted_turn            turn;
    // The tokens sampled after turn.first. In the row with the limit of 41 they run out before the
    // limit: seven tokens are counted, and the eighth step returns 0.
    std::vector<llama_token> samples;
    std::string              text;
    std::vector<int32_t>     results;
    // Texts the step fed to the model by itself, failed attempts included. With a think budget of
    // 2 and feeding refused, the close is tried after the second and again after the third token,
    // hence two entries.
    std::vector<std::string> fed;
    // Counts the model's tokens, not the fed text: with a think budget of 3 and a limit of 5 the
    // answer has five times "a" plus the close, and the count is 5. An end token turned into a
    // space counts too.
    int32_t                  generated;
    int32_t                  channel_after = -1;  // -1: not checked
    bool                     think_open_after = false;
    bool                     feed_ok = true;
};

TEST(TokenStep, ScriptedTurns) {
    // Forty samples outlast the limit of 30, so the budget of 28 and then the limit decide that
    // turn, not the end of the script.
    const std::vector<llama_token> a40(40, A);
    const step_case cases[] = {
        {"an early end becomes a space, a late one ends the turn", {.first = HELLO},
         {WORLD, S::k_end, BYE, BYE, S::k_end, BYE, S::k_end},
         "Hello world  Bye Bye  Bye", ones_then(7, 0), {}, 7},
        {"an end inside an open think block ends at once", {.first = S::k_end, .think_open = true, .think_budget = 56},
         {}, "", {0}, {}, 0, -1, true},
        {"the think budget closes the block", {.first = A, .limit = 5, .think_open = true, .think_budget = 3},
         {A, A, A, A, A}, "aaa\n</think>\n\naa", ones_then(4, 0), {"\n</think>\n\n"}, 5, -1, false},
        {"a model that closes its think block is left alone",
         {.first = A, .limit = 3, .think_open = true, .think_budget = 56}, {THINK_END, A},
         "a</think>a", ones_then(2, 0), {}, 3, -1, false},
        {"a think close that cannot be fed leaves the block open",
         {.first = A, .limit = 4, .think_open = true, .think_budget = 2}, {A, A, A},
         "aaaa", ones_then(3, 0), {"\n</think>\n\n", "\n</think>\n\n"}, 4, -1, true, false},
        {"harmony: <|channel|> as the first analysis token", {.first = CHANNEL, .limit = 3, .harmony = true, .harmony_channel = 1},
         {HELLO, WORLD}, "Hello world", ones_then(2, 0), {K27}, 3, 2},
        {"harmony: <|start|> after analysis text",
         {.first = A, .limit = 10, .harmony = true, .harmony_channel = 1, .prefix = "<think>"},
         {A, START, HELLO, S::k_end, S::k_end, S::k_end},
         "<think>aa</think>\n\nHello  ", ones_then(6, 0), {K45}, 6, 2},
        {"harmony: an end of generation in the analysis", {.first = A, .limit = 2, .harmony = true, .harmony_channel = 1},
         {RETURN}, "a</think>\n\n", ones_then(2, 0), {K52}, 2, 2},
        {"harmony: a failed transition ends the turn", {.first = A, .limit = 9, .harmony = true, .harmony_channel = 1},
         {END_MARK}, "a", ones_then(1, 0), {K52}, 1, 1, false, false},
        {"harmony: the final channel ends after five tokens",
         {.first = HELLO, .limit = 20, .harmony = true, .harmony_channel = 2},
         {END_MARK, WORLD, WORLD, WORLD, WORLD, CALL}, "Hello  world world world world", ones_then(6, 0), {}, 6, 2},
        {"exact maths: the analysis budget brings the formula note",
         {.first = A, .limit = 30, .harmony = true, .harmony_channel = 1, .think_budget = 28, .exact_math = true}, a40,
         repeat("a", 28) + NOT_VERIFIED + "</think>\n\naa", ones_then(29, 0), {NOT_VERIFIED + K52}, 30, 2},
        {"exact maths: the expression line ends the formula phase",
         {.first = EXPR, .limit = 4, .harmony = true, .harmony_channel = 1, .think_budget = 28, .exact_math = true},
         {NEWLINE, A, A}, " 3*4\n" + NOTE_3X4 + "</think>\n\naa", ones_then(3, 0), {NOTE_3X4 + K52}, 4, 2},
        {"exact maths: a line without a digit goes on",
         {.first = A, .limit = 4, .harmony = true, .harmony_channel = 1, .think_budget = 28, .exact_math = true},
         {NEWLINE, A, A}, "a\naa", ones_then(3, 0), {}, 4, 1},
        {"the analysis budget forces the final channel",
         {.first = A, .limit = 6, .harmony = true, .harmony_channel = 1, .think_budget = 3},
         {A, A, HELLO, WORLD, S::k_end, S::k_end}, "aaa</think>\n\n world  ", ones_then(5, 0), {K53}, 6, 2},
        {"the analysis budget leaves a model that closes by itself",
         {.first = A, .limit = 6, .harmony = true, .harmony_channel = 1, .think_budget = 3},
         {A, A, END_MARK, HELLO, WORLD}, "aaa</think>\n\nHello world", ones_then(5, 0), {K52}, 6, 2},
        {"the limit ends the turn with its last piece", {.first = HELLO, .limit = 2}, {WORLD, BYE},
         "Hello world", ones_then(1, 0), {}, 2},
        {"a short limit ends after the first sentence", {.first = PARIS, .limit = 32},
         {CAPITAL, STOP_MARK, IT, IT, IT}, "Paris is the capital of France.", ones_then(2, 0), {}, 3},
        {"a longer limit goes past the first sentence", {.first = PARIS, .limit = 41},
         {CAPITAL, STOP_MARK, IT, IT, IT, IT}, "Paris is the capital of France. It It It It", ones_then(7, 0), {}, 7},
    };
    for (const auto & c : cases) {
        SCOPED_TRACE(c.name);
        // A new source for each case drops the leftover samples and the fed and decoded lists of
        // the one before; the engine state is global and is set up by begin_scripted_turn.
        S src;
        add_vocabulary(src);
        src.samples.assign(c.samples.begin(), c.samples.end());
        src.feed_ok = c.feed_ok;
        begin_scripted_turn(c.turn);
        const step_run run = run_turn(src);
        EXPECT_EQ(run.text, c.text);
        EXPECT_EQ(run.results, c.results);
        EXPECT_EQ(src.fed, c.fed);
        EXPECT_EQ(g_engine.generated, c.generated);
        // -1 means that no token waits to be handed out, which holds however the turn ended.
        EXPECT_EQ(g_engine.pending_token, -1);
        if (c.channel_after >= 0) {
            EXPECT_EQ(g_engine.harmony_channel, c.channel_after);
        }
        EXPECT_EQ(g_engine.think_open, c.think_open_after);
        // Every emitted token but a control token that ended the analysis
        // was decoded, and the history followed it.
        EXPECT_EQ(g_engine.main_history, src.decoded);
    }
}

TEST(TokenStep, StopsAndFailedDecodes) {
    // stop_at_fail raises the stop flag together with the failing decode. That decides what a code
    // means: -12 with a stop ends the turn with 0, while -12 without one is returned as a failure.
    struct row { const char * name; size_t stop_before, fail_at; int32_t fail_code; bool stop_at_fail;
                 std::vector<int32_t> results; std::string text; };
    const row rows[] = {
        {"a stop between steps ends the turn", 2, 0, 0, false, {1, 0}, "Hello"},
        {"a stop seen before a decode chunk", 0, 2, -2, true, {1, 0}, "Hello world"},
        {"a stop raised inside the decode", 0, 2, -12, true, {1, 0}, "Hello world"},
        {"a failed decode reports its code", 0, 2, -13, false, {1, -13}, "Hello world"},
        {"an abort code without a stop is a failure", 0, 1, -12, false, {-12}, "Hello"},
    };
    for (const auto & r : rows) {
        SCOPED_TRACE(r.name);
        S src;
        add_vocabulary(src);
        // More samples than any row uses, so it is the stop or the failure that ends the turn and
        // not the script.
        src.samples   = {WORLD, BYE, BYE, BYE};
        src.fail_at   = r.fail_at;
        src.fail_code = r.fail_code;
        src.stop_at_fail = r.stop_at_fail;
        begin_scripted_turn({.first = HELLO});
        const step_run run = run_turn(src, r.stop_before);
        EXPECT_EQ(run.results, r.results);
        // The token whose decode fails has already been handed out: with fail_at 2 the text is
        // "Hello world", with fail_at 1 it is "Hello".
        EXPECT_EQ(run.text, r.text);
        EXPECT_EQ(g_engine.pending_token, -1);
        EXPECT_FALSE(stop_requested()) << "the stop was used up by the turn it ended";
        // After the end every step reports the end and leaves a new stop alone.
        g_stop_flag.store(true);
        // Filled beforehand, so that the check for an empty piece proves the step cleared it.
        std::string piece = "x";
        EXPECT_EQ(gen_step_token(src, piece), 0);
        EXPECT_TRUE(piece.empty());
        EXPECT_TRUE(stop_requested()) << "a stop after the end is kept for the next turn";
        // The step left the flag up, so it is lowered by hand, or it would reach into the next
        // row.
        g_stop_flag.store(false);
    }
}

// A formula-first turn in which the model writes 12 * 7: the note carries the
// verified product into the final channel, sets the turn's exact value once,
// and later expression lines of the same turn bring no second note.
TEST(TokenStep, FormulaNoteOnAStreamedTurn) {
    enum : llama_token { TWELVE = 60, TIMES_SEVEN, LINE, AGAIN };
    const struct {
        const char *             name;
        std::vector<std::string> analysis;  // what the model writes before the line feed
        // Two pieces, so the expression is complete only once the tokens are joined. In the second
        // case the thousands comma is dropped and the UTF-8 multiplication sign becomes *, so
        // "1,250 × 4" is noted as "1250 * 4".
        std::string              note;
        bool                     verified;
        double                   value;
        const char *             explanation;
    } cases[] = {
        {"a plain product", {"12", " * 7"},
         "\nCH1 exact IEEE-754: 12 * 7 = 84. Use this verified number in the final answer.", true, 84,
         "12 * 7 = 84 (model formula, CH1 exact)"},
        {"words around it and a thousands comma", {"Total: 1,250", " \xC3\x97 4 = 5000"},
         "\nCH1 exact IEEE-754: 1250 * 4 = 5000. Use this verified number in the final answer.", true, 5000,
         "1250 * 4 = 5000 (model formula, CH1 exact)"},
        {"a quotient with no finite decimal form", {"10", " / 3"},
         "\nCH1 IEEE-754: 10 / 3 = 3.333333333 (IEEE-754 rounded). Use this verified number in the final answer and "
         "say that it is rounded.",
         true, 10.0 / 3, "10 / 3 = 3.333333333 (model formula, IEEE-754 rounded)"},
        {"a function the note cannot read", {"2 * sin", "(30)"}, NOT_VERIFIED, false, 0, ""},
        {"factorials the note cannot read", {"10!/", "(8!*2!)"}, NOT_VERIFIED, false, 0, ""},
    };
    for (const auto & c : cases) {
        SCOPED_TRACE(c.name);
        S src;
        add_vocabulary(src);
        src.add(TWELVE, c.analysis[0]);
        src.add(TIMES_SEVEN, c.analysis[1]);
        src.add(LINE, "\n");
        src.add(AGAIN, "3*3\n");
        // With the first token this makes six, just the limit. The line feed completes the
        // expression and brings the note; "3*3" comes after it, in the final channel, and must
        // pass as plain text.
        src.samples = {TIMES_SEVEN, LINE, HELLO, AGAIN, WORLD};
        begin_scripted_turn({.first = TWELVE, .limit = 6, .harmony = true, .harmony_channel = 1, .think_budget = 28,
                             .exact_math = true});
        // These marks, set after the turn has begun, show whether the note wrote to the fields: a
        // formula it cannot verify has to leave both as they are.
        g_engine.exact_value = -1;
        g_engine.explanation = "from the analysis";
        const step_run run = run_turn(src);
        const std::string written = c.analysis[0] + c.analysis[1] + "\n";
        EXPECT_EQ(run.text, written + c.note + "</think>\n\nHello3*3\n world");
        // Note and channel opening are fed as one text, and a single entry proves that the later
        // expression brought no second note.
        EXPECT_EQ(src.fed, std::vector<std::string>{c.note + K52});
        // Set for an unverified formula too, since that one also gets its note.
        EXPECT_TRUE(g_engine.formula_note_flag);
        EXPECT_EQ(g_engine.exact, c.verified);
        // Compared without tolerance: for 10 / 3 the engine has to keep the full double, although
        // the note prints 3.333333333.
        EXPECT_EQ(g_engine.exact_value, c.verified ? c.value : -1);
        EXPECT_EQ(g_engine.explanation, c.verified ? c.explanation : "from the analysis");
        EXPECT_EQ(g_engine.harmony_channel, 2);
    }
}

}  // namespace
