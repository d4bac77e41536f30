#pragma once

// Phrase lists the router matches to find negations, cues and topics. The data
// lives in cue-phrases.cpp; the logic that reads it in routing.cpp.

#include "phrase-match.h"

extern const ch1_phrase_table ch1_negation_phrases;      // matched on padded and words only
extern const ch1_phrase_table ch1_reasoning_phrases;
extern const ch1_phrase_table ch1_depth_phrases;
extern const ch1_phrase_table ch1_compare_phrases;
extern const ch1_phrase_table ch1_tech_phrases;
extern const ch1_phrase_table ch1_neuro_bio_phrases;
extern const ch1_phrase_table ch1_physics_math_phrases;
extern const ch1_phrase_table ch1_advice_phrases;
extern const ch1_phrase_table ch1_quantity_phrases;
extern const ch1_phrase_table ch1_offline_phrases;
extern const ch1_phrase_table ch1_fact_question_phrases;
