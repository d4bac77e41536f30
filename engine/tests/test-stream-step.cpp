// The streaming step's hand-out of text, driven by scripted tokens: pieces
// longer than the caller's buffer, role markers split over pieces, the answer
// guard's notes, the early end of a short answer and a failed decode.
#include "scripted-token-source.h"
#include "step/stream-step.h"
#include "vault/hidden-texts.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

// The scripted turns name only the fields they set; the rest keep their
// defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using S = scripted_source;

// The ids tie a script to its texts: add_vocabulary() gives each id a piece, and a row names its
// turn by ids. They run on from 10, so a new name belongs at the end or shifts those after it.
enum : llama_token {
    TEN = 10, FINE, NEWLINE, USER, COLON, HI, NEXT, INLINE_MARKER, YES, PARIS, CAPITAL, STOP_IT,
    ROUTES, COMMA_WHICH, KEEPS,
};

void add_vocabulary(S & s) {
    s.add(TEN, "abcdefghij");
    s.add(FINE, "Fine.");
    // This and the next three pieces join to "\nUser: hi", a role marker split over tokens. The
    // line feed alone may be plain text, so it is held back until the next piece decides.
    s.add(NEWLINE, "\n");
    s.add(USER, "User");
    s.add(COLON, ":");
    s.add(HI, " hi");
    s.add(NEXT, "Next");
    s.add(INLINE_MARKER, "ok\nUser: hi");
    s.add(YES, "yes");
    s.add(PARIS, "Paris");
    s.add(CAPITAL, " is the capital of France");
    // The sentence ends inside this piece, so a short answer keeps the full stop and drops " It
    // is".
    s.add(STOP_IT, ". It is");
    s.add(ROUTES, "The router sends each packet straight to its port directly");
    // The short answer cuts the clause begun here: the caller gets an empty piece for it and then
    // a lone full stop.
    s.add(COMMA_WHICH, ", which");
    s.add(KEEPS, " keeps delays low");
}

struct stream_run {
    std::vector<int32_t> results;
    std::vector<std::string> pieces;
    std::string text;
    std::array<double, 10> last_stats{};
};

// Calls stream_step until it returns 0 or a negative code, as a caller would. max_calls bounds a
// turn that fails to end.
stream_run run_stream(S & src, int32_t cap, size_t max_calls = 50) {
    stream_run run;
    std::vector<char> buf(static_cast<size_t>(cap));
    for (size_t i = 0; i < max_calls; ++i) {
        // Starting from -1 makes a step that leaves len unset fail the check below.
        int32_t len = -1;
        const int32_t r = stream_step(src, buf.data(), cap, &len, run.last_stats.data());
        EXPECT_GE(len, 0);
        EXPECT_LE(len, cap);
        run.results.push_back(r);
        // The piece is built from len, so the test does not rely on a terminating zero in the
        // buffer.
        run.pieces.emplace_back(buf.data(), static_cast<size_t>(len));
        run.text += run.pieces.back();
        if (r <= 0) {
            break;
        }
    }
    return run;
}

TEST(StreamStep, HandOutTable) {
    // The guard's note is its opening text, the negation word and a bracket; "not" must match the
    // negation_words set below.
    const std::string negation_note = hidden_text(HIDDEN_NEGATION_NOTE_OPEN) + "not]";
    struct row {
        const char * name; scripted_turn turn; std::vector<llama_token> samples; int32_t cap;
        // fail_at counts decodes from 1, and 0 means that none fails. In the last row the second
        // decode fails with -13, but 20 bytes are waiting for a buffer of 8, so the calls return
        // 1, 1 and then -13 with the last 4 bytes.
        bool negation; size_t fail_at; int32_t fail_code;
        std::vector<std::string> pieces; std::vector<int32_t> results; std::string answer;
    };
    const row rows[] = {
        {"a piece longer than the buffer comes in the next calls", {.first = TEN, .limit = 1}, {}, 4, false, 0, 0,
         {"abcd", "efgh", "ij"}, ones_then(2, 0), "abcdefghij"},
        {"a marker split over pieces never reaches the caller", {.first = FINE, .limit = 20},
         {NEWLINE, USER, COLON, HI}, 64, false, 0, 0, {"Fine.", "", "", ""}, ones_then(3, 0), "Fine."},
        {"the text in front of a marker in the same piece is kept", {.first = INLINE_MARKER}, {}, 64, false, 0, 0,
         {"ok"}, {0}, "ok"},
        {"a held line feed goes out with the next piece", {.first = FINE, .limit = 3}, {NEWLINE, NEXT}, 64, false, 0, 0,
         {"Fine.", "", "\nNext"}, ones_then(2, 0), "Fine.\nNext"},
        {"the guard's note is added once", {.first = YES, .limit = 1}, {}, 512, true, 0, 0,
         {"yes" + negation_note}, {0}, "yes" + negation_note},
        {"a note longer than the buffer is handed out whole", {.first = YES, .limit = 1}, {}, 40, true, 0, 0,
         {("yes" + negation_note).substr(0, 40), ("yes" + negation_note).substr(40)}, ones_then(1, 0),
         "yes" + negation_note},
        {"the short answer ends at its first sentence", {.first = PARIS, .limit = 32}, {CAPITAL, STOP_IT}, 64, false, 0, 0,
         {"Paris", " is the capital of France", "."}, ones_then(2, 0), "Paris is the capital of France."},
        {"a clause the short answer cuts never reaches the caller", {.first = ROUTES, .limit = 32},
         {COMMA_WHICH, KEEPS}, 64, false, 0, 0,
         {"The router sends each packet straight to its port directly", "", "."}, ones_then(2, 0),
         "The router sends each packet straight to its port directly."},
        {"a failed decode is reported after the text before it", {.first = TEN}, {TEN}, 8, false, 2, -13,
         {"abcdefgh", "ijabcdef", "ghij"}, ones_then(2, -13), "abcdefghijabcdefghij"},
    };
    for (const auto & r : rows) {
        SCOPED_TRACE(r.name);
        S src;
        add_vocabulary(src);
        src.samples.assign(r.samples.begin(), r.samples.end());
        src.fail_at   = r.fail_at;
        src.fail_code = r.fail_code;
        begin_scripted_turn(r.turn);
        // Both fields are set for each row, so the guard of one row does not stay on for the next.
        g_engine.negation       = r.negation;
        g_engine.negation_words = r.negation ? "not" : "";
        const stream_run run = run_stream(src, r.cap);
        EXPECT_EQ(run.pieces, r.pieces);
        EXPECT_EQ(run.results, r.results);
        EXPECT_EQ(g_engine.answer, r.answer);
        EXPECT_EQ(run.text, g_engine.answer) << "the caller holds the engine's answer";
        EXPECT_EQ(g_engine.phase.load(), 0);
        EXPECT_EQ(run.last_stats[0], g_engine.generated);

        // Past the end: no text, no second note.
        const stream_run after = run_stream(src, r.cap, 2);
        // One call is enough to see the end, since run_stream stops at the first 0. A turn that
        // ended with -13 also gives 0 here: the failure is reported once.
        EXPECT_EQ(after.results, std::vector<int32_t>{0});
        EXPECT_EQ(after.text, "");
        EXPECT_EQ(g_engine.answer, r.answer);
    }
}

TEST(StreamStep, PhaseStaysWhileTextIsLeft) {
    S src;
    add_vocabulary(src);
    begin_scripted_turn({.first = TEN, .limit = 1});
    char buf[4];
    int32_t len = 0;
    std::array<double, 10> stats{};
    // The single token has 10 bytes and the buffer takes 4, so 6 are left and the step returns 1
    // although the limit of one token is reached.
    EXPECT_EQ(stream_step(src, buf, 4, &len, stats.data()), 1);
    EXPECT_EQ(g_engine.pending_token, -1) << "the turn itself is over";
    EXPECT_EQ(g_engine.phase.load(), 2) << "but the caller has text to fetch";
    EXPECT_EQ(stats[0], 1.0);
}

TEST(StreamStep, StopMidTurnEndsWithZero) {
    S src;
    add_vocabulary(src);
    src.samples = {FINE, FINE, FINE};
    begin_scripted_turn({.first = FINE});
    char buf[64];
    int32_t len = 0;
    std::array<double, 10> stats{};
    ASSERT_EQ(stream_step(src, buf, 64, &len, stats.data()), 1);
    // Raised between two calls, the stop ends the turn in the next one without text, though the
    // script has tokens left. The step also lowers the flag again.
    g_stop_flag.store(true);
    EXPECT_EQ(stream_step(src, buf, 64, &len, stats.data()), 0);
    EXPECT_EQ(len, 0);
    EXPECT_FALSE(stop_requested());
    EXPECT_EQ(g_engine.phase.load(), 0);
}

}  // namespace
