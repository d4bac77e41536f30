#pragma once

// The computing stages of the prompt router. Each stage is one function in its
// own file under stages/, listed once in stage-table.cpp in pipeline order. A
// stage reads the prompt and its variants and, when it can answer, writes the
// record's exact-value fields (exact, exact_value, explanation) and/or its
// direct-answer fields (direct, direct_reply). A stage that
// cannot read, parse or solve the prompt leaves the record alone and returns
// CH1_STAGE_PASS; it never throws.

#include "ch1-result.h"
#include "prompt-variants.h"
#include "whole-arithmetic.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct ch1_stage_input {
    std::string_view            prompt;   // the raw prompt bytes
    const ch1_prompt_variants & variants; // lower, padded, words
    // The prompt rewritten for arithmetic (symbols and number words spelled out).
    // The arithmetic-phrases stage builds it; the stages after it read it and
    // find it empty until then.
    std::string                 math_text;
    // The math text with operators and implicit products spelled out. The
    // arithmetic-phrases stage builds it; the input hint reads it.
    std::string                 expression_text;
    // The prompt's arithmetic read as one whole; ch1_whole_arithmetic reads it
    // once, for every stage that asks.
    std::optional<whole_arithmetic> whole;
    // A stage found arithmetic beside its phrase that nothing can account for.
    bool                        arithmetic_unread = false;
};

enum ch1_stage_outcome {
    CH1_STAGE_PASS,       // nothing found: the next stage runs
    CH1_STAGE_ANSWERED,   // the computing part ends; flags, channels and glyphs follow
    // The record is final as it stands: the router sets the input-hint route
    // (mode 0, count 1, the plain direct tag) and returns without routing.
    // Only the unfinished-expression stage uses it.
    CH1_STAGE_RETURN_NOW,
};

using ch1_stage_fn = ch1_stage_outcome (*)(ch1_stage_input & in, ch1_result & res);

// The whole reading of the prompt's arithmetic (building the math and the
// expression text first where no stage has yet).
const whole_arithmetic & ch1_whole_arithmetic(ch1_stage_input & in);

// True when the prompt holds arithmetic that cannot be read with certainty:
// then no stage gives it an exact value, and the prompt goes to the model.
bool ch1_arithmetic_unread(ch1_stage_input & in);

// Answers with the value of the whole expression (a certain reading), marked
// exact or rounded as it is.
ch1_stage_outcome ch1_answer_whole(const whole_arithmetic & w, ch1_result & res);


// How a stage reads the prompt's numbers. A calculator reads the inputs it
// names and must show every number of the prompt; the arithmetic family reads
// the prompt's arithmetic as a whole, where a number beside a word in the
// asking sentence is context ("3 shirts", "$20 each"), but a number in another
// sentence is still one it did not read.
enum class ch1_number_reading { every_number, arithmetic };

struct ch1_stage {
    const char *       name;
    ch1_stage_fn       run;
    ch1_number_reading numbers = ch1_number_reading::every_number;
};

// The pipeline in its fixed order. After any stage the computing part also ends
// when the record's exact flag is set, whatever the stage returned.
const ch1_stage * ch1_default_stages();
size_t            ch1_default_stage_count();

// The slots, in pipeline order. Each is defined in stages/<name>.cpp; a slot
// whose solver is not built yet returns CH1_STAGE_PASS.
ch1_stage_outcome ch1_stage_pi_digit(ch1_stage_input & in, ch1_result & res);
ch1_stage_outcome ch1_stage_formula_solver(ch1_stage_input & in, ch1_result & res);
ch1_stage_outcome ch1_stage_interlock_calculators(ch1_stage_input & in, ch1_result & res);
ch1_stage_outcome ch1_stage_rotor_calculators(ch1_stage_input & in, ch1_result & res); // with the canned answers
ch1_stage_outcome ch1_stage_arithmetic_phrases(ch1_stage_input & in, ch1_result & res);
ch1_stage_outcome ch1_stage_free_expression(ch1_stage_input & in, ch1_result & res);
ch1_stage_outcome ch1_stage_unit_conversions(ch1_stage_input & in, ch1_result & res); // with the fixed facts
ch1_stage_outcome ch1_stage_shopping(ch1_stage_input & in, ch1_result & res);         // shopping and budget
ch1_stage_outcome ch1_stage_travel(ch1_stage_input & in, ch1_result & res);
ch1_stage_outcome ch1_stage_plain_questions(ch1_stage_input & in, ch1_result & res);
ch1_stage_outcome ch1_stage_unfinished_expression(ch1_stage_input & in, ch1_result & res);
