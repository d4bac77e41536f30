#pragma once

// Prompts for the claim gate's tests, written per computing stage from that
// stage's own requests: the same request dismissed, framed, asked in another
// form, padded with numbers it does not use, or asked beside a second thing;
// and questions whose right value the writer works out itself (compound and
// reverse ones, and a grammar of plain questions in words and digits).

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// A request a stage answers today, as a phrase ("the kinetic energy of a 2 kg
// ball at 3 m/s") and the whole question that asks it, with its right value.
struct stage_request {
    std::string phrase;
    double      value;
};

// A prompt that asks for no value of the request: no exact claim, no mode 0.
struct refused_prompt {
    std::string text;
    const char * why;  // "negated", "framed", "other quantity", "unused number"
};

// A prompt with a right value: a claim must equal it; true_value NaN when
// only declining is right.
struct valued_prompt {
    std::string text;
    double      value;
    // a reading the layer has for this question: declining it is a miss
    bool        answered = false;
};

// The requests of each stage of the default table, by stage name; empty for
// a stage that claims no value (the input hint).
std::vector<stage_request> requests_of_stage(const std::string & stage);

// Every way the gate must refuse a request. A stage that reads the prompt's
// arithmetic as a whole takes a count or a label beside it as context
// ("Question 3: what is 2 + 2"), so the unused numbers are only written for
// the calculators (with_unused_numbers).
std::vector<refused_prompt> refusals_of(const stage_request & r, bool with_unused_numbers);

// The request asked beside a second thing: never mode 0, a claim only of the value.
std::vector<valued_prompt> second_asks_of(const stage_request & r);

// The request asked to some decimal places: a claim only of the value so
// rounded (a tie at the last place has no right value here and is declined).
std::vector<valued_prompt> rounded_asks_of(const stage_request & r);

// Compound and reverse questions for a stage, with values the writer works out.
std::vector<valued_prompt> worked_questions_of(const std::string & stage, uint32_t seed, int count);

// Plain questions: sums, products, differences, quotients, shares, unit facts
// and conversions, in many phrasings, with numbers in digits or words.
std::vector<valued_prompt> plain_questions(uint32_t seed, int count);

// "what is x" as the question "What is x?".
std::string capitalised_question(const std::string & phrase);

// A claimed value is the right one: to a few units in the last place of a
// double; never right when the writer knows no value (truth NaN).
bool right_value(double claimed, double truth);
