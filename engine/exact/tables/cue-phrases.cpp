/*
 * Holds the phrase lists by which routing recognizes negation, the kind of answer wanted and the
 * topic of a prompt. The lists are not exclusive classes: "difference" counts as both reasoning
 * and comparison, and "observer" as both reasoning and physics, so one prompt can hit several. A
 * blank inside the quotes is part of the phrase and marks a word edge; a side without one also
 * accepts longer words. Each private array is published at the end with its length.
 */
#include "tables/cue-phrases.h"

#include <iterator>

namespace {

// " cannot " needs its own entry because " not " with its leading blank does not occur in it. "
// zero " and " none " count as negation too.
const char * const negation[] = {
    " not ", " never ", " without ", " except ", " cannot ", " can't ", " don't ",
    " doesn't ", " didn't ", " won't ", " isn't ", " aren't ", " shouldn't ",
    " wouldn't ", " couldn't ", " mustn't ", " neither ", " nor ", " zero ", " none ",
};

// Both forms of "why" are kept: the one without a leading blank also fits a prompt that starts
// with the word and has no padding. Open endings let " explain" take "explaining", but "
// difference" does not cover "differently", which is listed separately.
const char * const reasoning[] = {
    " why ", "why ", " explain", " expound", " elaborate", " analyze", " analyse",
    " compare", " contrast", " difference", " differently", " how does ", " how do ",
    " how can ", " how would ", " what would happen", " what happens", " what will happen",
    " what could happen", " walk me through", " implications", " pros and cons",
    " tradeoffs", " trade-offs", " mechanism", " observer",
};

// Open on both sides, so "thorough" also takes "thoroughly".
const char * const depth[] = {
    "expound", "elaborate", "in depth", "in detail", "comprehensive", "thorough",
    "analyze", "analyse", "essay", "pros and cons", "tradeoffs", "trade-offs",
    "implications", "walk me through", "break down", "deep dive", "everything about", "factors",
};

// " vs " has blanks because two letters alone would turn up inside other words.
const char * const compare[] = {
    "compare", "contrast", "difference", "differently", " vs ", " versus ", "better than",
};

// Short open entries reach into longer words: "code" is also found in "decoder", so each short
// addition widens the topic.
const char * const tech[] = {
    "code", "algorithm", "software", "hardware", "architecture", "kernel", "memory", "cpu",
    "gpu", "ufs", "model", "neural", "system", "database", "network", "compiler",
};

// "learn" already takes "learning", and "child" takes "childhood".
const char * const neuro_bio[] = {
    "brain", "child", "children", "learn", "language", "multilingual", "bilingual", "cognitive",
    "psychology", "medical", "biology", "sleep", "health", "human", "mind",
};

// Speed units stand beside the subject names, so "60 mph" alone marks the topic.
const char * const physics_math[] = {
    "physics", "chemistry", "energy", "equation", "quantum", "thermodynamics", "gravity", "velocity",
    "frequency", "geometry", "calculus", "probability", "miles per hour", "mph", "observer", "trajectory",
};

// The closing blank in "plan " keeps it from matching "planet", which is a cue in the fact
// questions below.
const char * const advice[] = {
    "how to ", "how can ", "should i ", "should a ", "should you ", "best way", "strategy",
    "plan ", "improve", "advice",
};

// The misspellings are deliberate: users type them.
const char * const quantity[] = {
    "how long", "how many", "how may", "how much", "how mcuh", "how fast", "how far",
    "does that buy", "can i buy", "can i get", "can i afford", "calculate", "compute",
    "circumference", "revolution", "reveloution",
};

const char * const offline[] = {
    "without wifi", "without internet", "work offline", "are you offline", "need wifi",
    "need internet", "what can you do", "who made you", "who built you", "who created you",
};

// Question openers end in a blank, so another word must follow them. "how many planets" hits this
// list twice, through "how many " and "planet", and the quantity list as well.
const char * const fact_question[] = {
    "what is ", "what are ", "what does ", "what was ", "what river ", "what temperature ",
    "who is ", "who was ", "who painted ", "where is ", "where were ", "when did ", "when was ",
    "how many ", "how high ", "how long does it take ", "which ", "define ", "tell me ",
    "capital ", "speed ", "organelle", "atomic", "planet", "stand for", "calculate",
};

} // namespace

// Taking std::size of the same array that supplies the pointer keeps each pair in step when
// phrases are added or removed.
const ch1_phrase_table ch1_negation_phrases      = { negation, std::size(negation) };
const ch1_phrase_table ch1_reasoning_phrases     = { reasoning, std::size(reasoning) };
const ch1_phrase_table ch1_depth_phrases         = { depth, std::size(depth) };
const ch1_phrase_table ch1_compare_phrases       = { compare, std::size(compare) };
const ch1_phrase_table ch1_tech_phrases          = { tech, std::size(tech) };
const ch1_phrase_table ch1_neuro_bio_phrases     = { neuro_bio, std::size(neuro_bio) };
const ch1_phrase_table ch1_physics_math_phrases  = { physics_math, std::size(physics_math) };
const ch1_phrase_table ch1_advice_phrases        = { advice, std::size(advice) };
const ch1_phrase_table ch1_quantity_phrases      = { quantity, std::size(quantity) };
const ch1_phrase_table ch1_offline_phrases       = { offline, std::size(offline) };
const ch1_phrase_table ch1_fact_question_phrases = { fact_question, std::size(fact_question) };
