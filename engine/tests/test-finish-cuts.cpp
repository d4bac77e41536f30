// The cuts of the blocking finish on plain texts: the role-marker and
// first-sentence cuts after a piece, and the clause trim of the answer part.
#include "burst/finish-cuts.h"
#include "state/engine-state.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the two cuts on plain strings and compares the text left behind; both functions edit the
// string they are given. finish_cut_after_piece also depends on think_open, harmony_channel and
// generated in the global g_engine, so the fixture gives these known values and each table row
// overwrites them before its call. No model is loaded.
class FinishCuts : public testing::Test {
protected:
    void SetUp() override {
        g_engine.think_open      = false;
        g_engine.harmony_channel = 0;
        g_engine.generated       = 3;
    }
    void TearDown() override { g_engine.generated = 0; }
};

TEST_F(FinishCuts, AfterAPiece) {
    struct row {
        const char * name;
        bool         think_open;
        int32_t      channel;
        int32_t      generated;
        std::string  in;
        bool         cut;
        std::string  out;
    };
    const std::string two = "Paris is the capital of France. It is big";
    // Rows with generated at 1 are still cut at a role marker, even with think_open set, so the
    // three-token minimum belongs to the sentence cut. In "a\nAssistant: b\nUser: c" the newline
    // before Assistant is at byte 1 and the one before User at byte 14, so "a" is what stays.
    const row rows[] = {
        {"first sentence", false, 0, 3, two, true, "Paris is the capital of France."},
        {"fewer than three tokens", false, 0, 2, two, false, two},
        {"think block open", true, 0, 9, two, false, two},
        {"harmony analysis", false, 1, 9, two, false, two},
        {"harmony final", false, 2, 9, two, true, "Paris is the capital of France."},
        {"after a think block", false, 0, 9, "<think>a. b. c</think>\n\n " + two, true,
         "<think>a. b. c</think>\n\n Paris is the capital of France."},
        {"marker after the think block", true, 0, 1, "<think>\nUser: x</think>answer\nUser: hi", true,
         "<think>\nUser: x</think>answer"},
        {"first marker by position wins", true, 0, 1, "a\nAssistant: b\nUser: c", true, "a"},
        {"marker inside the think block only", true, 0, 1, "<think>\nUser: x</think>answer", false,
         "<think>\nUser: x</think>answer"},
    };
    for (const row & r : rows) {
        SCOPED_TRACE(r.name);
        g_engine.think_open      = r.think_open;
        g_engine.harmony_channel = r.channel;
        g_engine.generated       = r.generated;
        std::string text         = r.in;
        EXPECT_EQ(finish_cut_after_piece(text), r.cut);
        EXPECT_EQ(text, r.out);
    }
}

TEST_F(FinishCuts, ClauseTrimOfTheAnswerPart) {
    // Leading blanks do not count towards the 12 bytes: in "\n \nabc def gh." 14 bytes follow the
    // closing tag, yet the answer itself has 11 and stays as it is. The last two rows both hold ",
    // because": one keeps the clause and gains a full stop, the other ends before the comma.
    const std::pair<std::string, std::string> rows[] = {
        {"", ""},
        {"abc def gh.", "abc def gh."},                    // 11 bytes: left alone
        {"abc def ghi.", "Abc def ghi."},                  // 12 bytes: trimmed
        {"  abc def ghi.", "Abc def ghi."},                // no think block: the blanks go too
        {"<think>plan</think>\n\n", "<think>plan</think>\n\n"},
        {"<think>plan</think>\n \nabc def gh.", "<think>plan</think>\n \nabc def gh."},
        {"<think>plan</think>\n\nthe sky is blue, because of scattering",
         "<think>plan</think>\n\nThe sky is blue, because of scattering."},
        {"<think>plan</think>\n\nessentially, the engine runs hot, because friction builds up",
         "<think>plan</think>\n\nEssentially, the engine runs hot."},
    };
    for (const auto & [in, out] : rows) {
        std::string text = in;
        finish_clause_trim(text);
        EXPECT_EQ(text, out) << in;
    }
}

}  // namespace
