// The stored chat templates are recognised by libllama as the intended format.
#include "fixture-llama.h"

#include <gtest/gtest.h>

namespace {

using namespace fixture_test;

// Formats one fixed four-turn chat, with a system and an earlier assistant turn, so that the
// expected text covers the markers of each role.
std::string apply(const char * tmpl, bool add_assistant) {
    const llama_chat_message chat[] = {
        {"system", "Be brief."},
        {"user", "Hi"},
        {"assistant", "Hello"},
        {"user", "Again"},
    };
    std::vector<char> buf(4096);
    const int32_t n = llama_chat_apply_template(tmpl, chat, 4, add_assistant, buf.data(), static_cast<int32_t>(buf.size()));
    // A negative result means the template was not recognised; one above 4096 is the length the
    // text would have needed. Both give a string that matches no expected text, so the comparison
    // fails visibly instead of reading past the buffer.
    if (n < 0 || n > static_cast<int32_t>(buf.size())) {
        return "<refused>";
    }
    return std::string(buf.data(), static_cast<size_t>(n));
}

struct template_case {
    const char * model;
    const char * stored_marker;  // must be in the stored Jinja text
    const char * formatted;      // what libllama's built-in formatting gives
};

class FixtureChatTemplate : public ::testing::TestWithParam<template_case> {};

TEST_P(FixtureChatTemplate, FormatsToTheIntendedMarkers) {
    const template_case & c = GetParam();
    // Vocabulary-only loading still reads the metadata, where the template is stored, and skips
    // the weights.
    model_ptr model = load_model(c.model, true);
    ASSERT_NE(model, nullptr);
    // A null name asks for the model's default template.
    const char * tmpl = llama_model_chat_template(model.get(), nullptr);
    ASSERT_NE(tmpl, nullptr);
    EXPECT_NE(std::string(tmpl).find(c.stored_marker), std::string::npos) << tmpl;
    EXPECT_EQ(apply(tmpl, true), c.formatted);
}

// The stored markers hold a backslash and an n, as the Jinja source spells a newline inside its
// quotes, while the formatted texts hold real newlines. Each formatted text ends with an open
// assistant turn because the test passes add_assistant as true.
const template_case k_cases[] = {
    {"fixture-dense-chatml", "<|im_start|>assistant\\n'",
     "<|im_start|>system\nBe brief.<|im_end|>\n<|im_start|>user\nHi<|im_end|>\n"
     "<|im_start|>assistant\nHello<|im_end|>\n<|im_start|>user\nAgain<|im_end|>\n<|im_start|>assistant\n"},
    // libllama formats it as plain ChatML; the <think> opening is in the Jinja text only
    {"fixture-dense-think", "<|im_start|>assistant\\n<think>\\n'",
     "<|im_start|>system\nBe brief.<|im_end|>\n<|im_start|>user\nHi<|im_end|>\n"
     "<|im_start|>assistant\nHello<|im_end|>\n<|im_start|>user\nAgain<|im_end|>\n<|im_start|>assistant\n"},
    // detected as the gpt-oss format, whose built-in formatting ends an assistant turn with <|return|>
    {"fixture-dense-harmony", "<|start|>assistant<|channel|>final<|message|>",
     "<|start|>system<|message|>Be brief.<|end|><|start|>user<|message|>Hi<|end|>"
     "<|start|>assistant<|message|>Hello<|return|><|start|>user<|message|>Again<|end|>"
     "<|start|>assistant"},
};

INSTANTIATE_TEST_SUITE_P(Names, FixtureChatTemplate, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<template_case> & param) {
                             std::string name = param.param.model;
                             // GoogleTest allows only letters, digits and underscores in parameter
                             // names, so fixture-dense-chatml becomes fixture_dense_chatml.
                             for (char & ch : name) {
                                 if (ch == '-') {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

// The counterpart of the cases above: a model generated without a template must report null, not
// an empty string.
TEST(FixtureChatTemplateNone, StoresNoTemplate) {
    model_ptr model = load_model("fixture-dense-f32", true);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(llama_model_chat_template(model.get(), nullptr), nullptr);
}

} // namespace
