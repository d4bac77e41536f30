/*
 * Shortens the answer string in place. finish_cut_after_piece runs as pieces arrive and reports
 * when the turn should end; finish_clause_trim works on the text as a whole. The sentence and
 * clause cuts work on a copy of the part behind the reasoning, so their minimum lengths count from
 * there.
 */
#include "burst/finish-cuts.h"

#include "channels/clause-trim.h"
#include "state/engine-state.h"
#include "step/sentence-cut.h"
#include "turn/answer-guard.h"

namespace {

constexpr size_t  k_sentence_min_bytes  = 14;
constexpr int32_t k_sentence_min_spaces = 1;
constexpr int32_t k_sentence_min_tokens = 3;
constexpr size_t  k_clause_min_bytes    = 12;

constexpr const char * k_think_end = "</think>";

}  // namespace

bool finish_cut_after_piece(std::string & answer) {
    // Tested before the gates below, so a role marker ends the turn even inside an open think
    // block.
    if (cut_at_role_marker(answer)) {
        return true;
    }
    if (g_engine.think_open || g_engine.harmony_channel == 1 || g_engine.generated < k_sentence_min_tokens) {
        return false;
    }
    const size_t body_at = answer_body_start(answer);
    if (answer.size() < body_at + k_sentence_min_bytes) {
        return false;
    }
    std::string body = answer.substr(body_at);
    if (!first_sentence_cut(body, k_sentence_min_bytes, k_sentence_min_spaces, true)) {
        return false;
    }
    answer.resize(body_at);
    answer += body;
    return true;
}

void finish_clause_trim(std::string & answer) {
    if (answer.empty()) {
        return;
    }
    size_t head = 0;
    // The 8 here and below is the length of the closing think tag.
    const size_t think_end = answer.size() >= 8 ? answer.find(k_think_end) : std::string::npos;
    if (think_end != std::string::npos) {
        head = answer.find_first_not_of("\n ", think_end + 8);
        if (head == std::string::npos) {
            return;  // nothing but the think block
        }
    }
    if (answer.size() - head < k_clause_min_bytes) {
        return;
    }
    std::string part = clause_trim(answer.substr(head), nullptr);
    answer.resize(head);
    answer += part;
}
