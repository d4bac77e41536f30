// The answer guard and the role-marker cut.
#include "turn/answer-guard.h"
#include "vault/hidden-texts.h"

#include <gtest/gtest.h>

namespace {

// The cut works in place and returns whether it removed anything. What stays is the text before
// the earliest marker outside the think block: the User line inside the block survives while the
// later Human turn goes, and with no marker after the block the text is left as it was.
TEST(RoleMarkerCut, TableOrderAndThinkBlock) {
    struct row { std::string text, out; bool cut; };
    const row rows[] = {
        {"Fine.\nAssistant: more\nUser: hi", "Fine.", true},
        {"a\nAssistant: b\nUser: c", "a", true},
        {"<think>\nUser: inside</think>Answer\nHuman: x", "<think>\nUser: inside</think>Answer", true},
        {"<think>\nUser: inside</think>Answer", "<think>\nUser: inside</think>Answer", false},
        {"a\n<|start|>user", "a", true},
    };
    for (const auto & r : rows) {
        std::string t = r.text;
        EXPECT_EQ(cut_at_role_marker(t), r.cut) << r.text;
        EXPECT_EQ(t, r.out);
    }
}

// Every speaker turn a model may invent ends the answer, whatever its spelling.
// The texts are written out here, not taken from the marker table, so a marker
// dropped from the table fails its row.
TEST(RoleMarkerCut, EachSpeakerSpellingCuts) {
    const char * const markers[] = {
        "\nUser:", "\nUSER:", "\n[USER]:", "\nHuman:", "\nAssistant:", "\n[ASSISTANT]:", "\n<|start|>user",
    };
    for (const char * marker : markers) {
        std::string t = std::string("Answer.") + marker + " next";
        EXPECT_TRUE(cut_at_role_marker(t)) << marker;
        EXPECT_EQ(t, "Answer.") << marker;
    }
    // A marker needs both its leading newline and its exact case. The first User: opens the string
    // and the second line is in lower case, so neither cuts.
    std::string plain = "User: at the start is no turn\nuser: nor in lower case";
    EXPECT_FALSE(cut_at_role_marker(plain));
}

// The result is 0 when no check was requested, 1 when the requested check passed and 2 when a note
// was appended. The role-marker cut runs even with empty inputs. A value found only inside the
// think block does not count, and when both checks fail the value note comes before the negation
// note.
TEST(AnswerGuard, NotesForMissingValueAndNegation) {
    const std::string value_note_12_5 = [] {
        char buf[128];
        const std::string f = hidden_text(HIDDEN_VALUE_NOTE_FORMAT);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // The format is known only at run time, hence the silenced warning. It must hold a single
        // floating-point conversion to match the double passed here.
        std::snprintf(buf, sizeof buf, f.c_str(), 12.5);
#pragma GCC diagnostic pop
        return std::string(buf);
    }();
    const std::string neg = hidden_text(HIDDEN_NEGATION_NOTE_OPEN) + "not, never]";
    struct row { answer_guard_inputs in; std::string answer, out; double result; };
    const row rows[] = {
        {{}, "ok\nUser: more", "ok", 0.0},
        {{true, 12.5, false, ""}, "<think>x</think>It is 12.5 m.", "<think>x</think>It is 12.5 m.", 1.0},
        {{true, 12.5, false, ""}, "<think>12.5</think>It is twelve.", "<think>12.5</think>It is twelve." + value_note_12_5, 2.0},
        {{true, 7.0, false, ""}, "77 apples", "77 apples", 1.0},
        {{false, 0, true, "not, never"}, "I cannot.", "I cannot.", 1.0},
        {{false, 0, true, "not, never"}, "yes", "yes" + neg, 2.0},
        {{true, 12.5, true, "not, never"}, "", value_note_12_5 + neg, 2.0},
    };
    for (const auto & r : rows) {
        std::string a = r.answer;
        EXPECT_EQ(answer_guard_check(a, r.in), r.result) << r.answer;
        EXPECT_EQ(a, r.out);
    }
    // Digits grouped with commas do not match the plain value, so this answer gets result 2.
    answer_guard_inputs big{true, 1234567.0, false, ""};
    std::string a = "It is 1,234,567.";
    EXPECT_EQ(answer_guard_check(a, big), 2.0);
}

}  // namespace
