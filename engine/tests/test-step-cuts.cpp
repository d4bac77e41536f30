// The cuts of a streamed answer: the first complete sentence and the text
// held back while it may still become a role marker.
#include "step/sentence-cut.h"
#include "step/stream-step.h"
#include "turn/answer-guard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The function returns true when the text ends and then shortens it in place; on false the text
// must come back untouched, which is why each row gives an expected text too. With the limits 14
// and 1, neither the 9-byte "Hi there." nor the 18-byte word without a space ends.
TEST(FirstSentenceCut, Table) {
    // The clause rows need this much text ahead of the comma: after "aaaa bbbb" the same ", which"
    // does not cut. The word after the comma counts too, as ", and" does not cut. A clause cut
    // puts a full stop in place of the comma or semicolon.
    const std::string ten_words = "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj";  // 49 bytes, 9 spaces
    // The sentence up to "done." is 6 + 100 + 6 = 112 bytes, past the 96 at which a preamble may
    // end. The row then takes off the last 5 bytes, " More", to get the expected text.
    const std::string long_preamble = "Let's " + std::string(100, 'x') + " done. More";
    struct row { const char * name; std::string text; bool cut; std::string out; };
    const row rows[] = {
        {"full stop and space", "Paris is the capital of France. It is big.", true, "Paris is the capital of France."},
        {"title Dr", "Dr. Smith lives in Paris. He works there.", true, "Dr. Smith lives in Paris."},
        // The whole text so far counts: below 96 bytes an answer that opened
        // with a preamble does not end at all.
        {"preamble skipped", "Let's look at the map first. The answer is the city of Paris, a town that lies on the river "
                             "Seine in the north of France. More.", true,
         "Let's look at the map first. The answer is the city of Paris, a town that lies on the river Seine in the "
         "north of France."},
        {"short preamble answer", "Let's look at the map first. The answer is Paris. More.", false,
         "Let's look at the map first. The answer is Paris. More."},
        {"typographic let's", "Let\xE2\x80\x99s look at the map. The answer is Paris.", false,
         "Let\xE2\x80\x99s look at the map. The answer is Paris."},
        {"preamble phrase", "Okay, break this down first. The answer is Paris.", false,
         "Okay, break this down first. The answer is Paris."},
        {"preamble with a digit ends", "Let's take 3 apples now. Then more.", true, "Let's take 3 apples now."},
        {"preamble forced to end past 96", long_preamble, true, long_preamble.substr(0, long_preamble.size() - 5)},
        {"list number being written", "The steps to follow are 12.", false, "The steps to follow are 12."},
        {"decimal number ends", "The ratio comes to 2.5.", true, "The ratio comes to 2.5."},
        {"three digits end", "The count comes to 125.", true, "The count comes to 125."},
        {"initial", "The author J. Smith wrote it. Yes.", true, "The author J. Smith wrote it."},
        {"abbreviation inside", "We use e.g. apples here today. Then more.", true, "We use e.g. apples here today."},
        {"abbreviation as last byte ends", "The shop is on Main St.", true, "The shop is on Main St."},
        {"closing quote kept", "He said \"it works.\" Then he left.", true, "He said \"it works.\""},
        {"parentheses skipped", "The value (see fig. 2. below) is fine. Next.", true, "The value (see fig. 2. below) is fine."},
        {"terminator inside a word", "Version 1.2.3 is out now! Get it.", true, "Version 1.2.3 is out now!"},
        {"clause cut at comma", ten_words + ", which is more text", true, ten_words + "."},
        {"clause cut at semicolon", ten_words + "; then more text", true, ten_words + "."},
        {"early comma is no clause", "aaaa bbbb, which is it. Done", true, "aaaa bbbb, which is it."},
        {"plain comma is no clause", ten_words + ", and more. Yes", true, ten_words + ", and more."},
        {"too short", "Hi there.", false, "Hi there."},
        {"no spaces", "Abcdefghijklmnopq.", false, "Abcdefghijklmnopq."},
        {"no terminator", "Paris is the capital of France", false, "Paris is the capital of France"},
    };
    for (const auto & r : rows) {
        SCOPED_TRACE(r.name);
        std::string t = r.text;
        EXPECT_EQ(first_sentence_cut(t, 14, 1, true), r.cut);
        EXPECT_EQ(t, r.out);
    }
    // This text holds no full stop, so the comma is its only possible end. The table cuts it with
    // the last argument true, and here the same text must not end.
    std::string t = ten_words + ", which is more text";
    EXPECT_FALSE(first_sentence_cut(t, 14, 1, false)) << "clause cuts off";
}

// The offset counts bytes: 7 for the opening tag, 1 for "x", 8 for the closing tag and 3 for the
// blanks make 19.
TEST(AnswerBodyStart, AfterThinkBlockAndBlanks) {
    EXPECT_EQ(answer_body_start("Plain"), 0u);
    EXPECT_EQ(answer_body_start("<think>x</think>\n\n Yes"), 19u);
    EXPECT_EQ(answer_body_start("  Yes"), 2u);
}

// The result is the number of leading bytes that may be handed out now; the rest waits. A line
// break is held together with the partial marker after it, so "Fine.\nUs" gives 5, while
// "Fine.\nUsa" can no longer become a marker and gives its full 9. A complete marker such as
// "User:" is not held either. Case is ignored, text inside a think block is treated alike, and of
// two line breaks only the last one waits.
TEST(RoleMarkerHold, OnlyWhatMayStillBecomeAMarker) {
    struct row { std::string text; size_t hold; };
    const row rows[] = {
        {"Fine.", 5},
        {"Fine.\n", 5},
        {"Fine.\nUs", 5},
        {"Fine.\n[ASSIST", 5},
        {"x\n<|st", 1},
        {"Fine.\nUsa", 9},
        {"Fine.\nNext", 10},
        {"<think>a\n</think>b", 18},
        {"<think>a\nUs", 8},
        {"", 0},
        {"line\n", 4},
        {"x\nUser:", 7},
        {"x\nUSER", 1},
        {"x\n<|start|>use", 1},
        {"\nHuma", 0},
        {"Human:", 6},
        {"\n\nUser", 1},
        {"trailing \n[", 9},
    };
    for (const auto & r : rows) {
        EXPECT_EQ(role_marker_hold_start(r.text), r.hold) << r.text;
    }
}

}  // namespace
