#include "routing.h"

#include "hidden-texts.h"
#include "phrase-match.h"
#include "tables/canned-replies.h"
#include "tables/cue-phrases.h"

#include <string_view>

namespace {

// Past these word counts a prompt is no longer small talk or a plain fact
// question, and no longer a candidate for the offline reply.
constexpr size_t offline_max_words       = 8;
constexpr size_t canned_max_words        = 9;
constexpr size_t fact_question_max_words = 14;
constexpr size_t two_channel_min_words   = 9;

} // namespace

void ch1_scan_negations(const ch1_prompt_variants & v, ch1_result & res) {
    // Every phrase is tried, so the words come out in table order, not prompt order.
    const ch1_phrase_table & table = ch1_negation_phrases;
    for (size_t i = 0; i < table.count; ++i) {
        const std::string_view phrase = table.phrases[i];
        if (!ch1_contains(v.padded, phrase) && !ch1_contains(v.words, phrase)) {
            continue;
        }
        res.negation = true;
        if (!res.negation_words.empty()) {
            res.negation_words += ',';
        }
        // The phrases carry a space on each side; the word is what lies between.
        res.negation_words += phrase.substr(1, phrase.size() - 2);
    }
}

ch1_cues ch1_read_cues_and_topics(const ch1_prompt_variants & v, ch1_result & res) {
    ch1_cues cues;
    cues.has_digit  = ch1_has_digit(v.lower);
    cues.word_count = ch1_word_count(v.lower);

    cues.reasoning = match_phrase_table(v, ch1_reasoning_phrases);
    const bool compare = match_phrase_table(v, ch1_compare_phrases);
    cues.depth = match_phrase_table(v, ch1_depth_phrases) ||
                 (compare && ch1_contains(v.lower, "and explain"));

    res.topic_compare      = compare;
    res.topic_tech         = match_phrase_table(v, ch1_tech_phrases);
    res.topic_neurobio    = match_phrase_table(v, ch1_neuro_bio_phrases);
    res.topic_physmath = res.exact || match_phrase_table(v, ch1_physics_math_phrases);
    res.topic_advice       = match_phrase_table(v, ch1_advice_phrases);
    res.topic_quantity     = !cues.reasoning && !res.exact && !res.topic_advice && !res.topic_compare &&
                         cues.has_digit && match_phrase_table(v, ch1_quantity_phrases);

    if (!cues.has_digit && !res.exact && cues.word_count <= offline_max_words &&
        match_phrase_table(v, ch1_offline_phrases)) {
        res.direct = true;
        // A question like "never mind, who made you" is not a negation to keep;
        // the words stay on record for what they are worth.
        res.negation = false;
        res.direct_reply   = ch1_offline_reply;
    }

    cues.fact_raw   = match_phrase_table(v, ch1_fact_question_phrases);
    cues.fact_gated = cues.fact_raw && !cues.reasoning && !cues.depth && !res.topic_compare && !res.topic_advice &&
                      !res.negation && cues.word_count <= fact_question_max_words;
    return cues;
}

void ch1_apply_canned_reply(const ch1_prompt_variants & v, const ch1_cues & cues, ch1_result & res) {
    const bool anything_else = res.direct || cues.has_digit || res.exact || cues.reasoning ||
                               cues.depth || res.topic_compare || res.topic_tech || res.topic_neurobio ||
                               res.topic_physmath || res.topic_advice || res.negation || cues.fact_raw;
    if (anything_else || cues.word_count > canned_max_words) {
        return;
    }
    for (size_t i = 0; i < ch1_canned_reply_count; ++i) {
        const ch1_canned_reply & canned = ch1_canned_replies[i];
        if (match_phrase_table(v, canned.phrases)) {
            res.direct = true;
            res.direct_reply = canned.reply;
            return;
        }
    }
}

void ch1_decide_channels(const ch1_cues & cues, ch1_result & res) {
    auto route = [&res](int32_t mode, int32_t count, ch1_hidden_text_id tag) {
        res.channel_mode  = mode;
        res.channel_count = count;
        res.route_tag     = ch1_hidden_text(tag);
    };

    if (res.direct) {
        route(CH1_CHANNEL_MODE_DIRECT, 0, CH1_HIDDEN_ROUTE_TAG_DIRECT);
    } else if (res.exact && !cues.reasoning && !cues.depth && !cues.second_request) {
        // An exact value asked about with "why" or "in depth" still gets a model
        // answer below; the value stays on the record for the cue.
        route(CH1_CHANNEL_MODE_DIRECT, 0, CH1_HIDDEN_ROUTE_TAG_EXACT);
    } else if (cues.fact_gated) {
        route(CH1_CHANNEL_MODE_ONE, 1, CH1_HIDDEN_ROUTE_TAG_ONE);
    } else if (cues.depth) {
        route(CH1_CHANNEL_MODE_FOUR, 4, CH1_HIDDEN_ROUTE_TAG_FOUR);
    } else if (res.topic_quantity && !res.negation) {
        route(CH1_CHANNEL_MODE_ONE, 1, CH1_HIDDEN_ROUTE_TAG_ONE);
    } else if (cues.reasoning || res.topic_compare || res.topic_advice || res.negation ||
               cues.word_count >= two_channel_min_words) {
        route(CH1_CHANNEL_MODE_TWO, 2, CH1_HIDDEN_ROUTE_TAG_TWO);
    } else {
        route(CH1_CHANNEL_MODE_ONE, 1, CH1_HIDDEN_ROUTE_TAG_ONE);
    }
}
