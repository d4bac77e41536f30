// When an end of generation ends the turn: early ends stand in for a blank
// only while the answer shows nothing, so a short answer or a whole tool call
// of one token is answered once.
#include "burst/burst-emit.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

struct end_case {
    const char * name;
    int32_t      generated;
    std::string  answer;
    bool         early;  // the turn goes on with a blank
};

class BurstEndRule : public testing::TestWithParam<end_case> {};

TEST_P(BurstEndRule, EarlyOnlyWhileTheAnswerIsBlank) {
    const end_case & c = GetParam();
    EXPECT_EQ(burst_end_is_early(c.generated, c.answer), c.early);
}

const end_case k_cases[] = {
    {"nothing yet", 0, "", true},
    {"blanks only", 3, " \n\t ", true},
    {"blank at the last early count", k_min_tokens_before_end - 1, "  ", true},
    {"blank but long enough", k_min_tokens_before_end, " ", false},
    {"one word", 1, "Hi", false},
    {"a word after blanks", 2, " \nOK", false},
    {"one-token tool call",
     1,
     "<tool_call>\n{\"name\": \"send_mail\", \"arguments\": {\"to\": \"a@b.c\"}}\n</tool_call>",
     false},
    {"tool call then a blank", 2, "<tool_call>{\"name\":\"ls\"}</tool_call> ", false},
    {"text past the early count", 40, "a long answer", false},
    {"a letter outside ASCII", 1, "\xc3\xa9", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, BurstEndRule, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<end_case> & param) {
                             std::string name = param.param.name;
                             for (char & ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

}  // namespace
