#include "step/stream-step.h"

#include "state/engine-state.h"
#include "step/sentence-cut.h"
#include "step/sentence-tables.h"
#include "step/token-step.h"
#include "stream/expert-stream.h"
#include "turn/answer-guard.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr double k_mib = 1.0 / (1024.0 * 1024.0);

// A turn limited to at most 40 tokens ends after the first sentence of its
// answer, once past its third token and outside any think or analysis part.
bool short_answer_cut_applies() {
    return !g_engine.think_open && g_engine.harmony_channel != 1 && g_engine.new_token_limit <= 40;
}

bool short_answer_cut(std::string & answer) {
    if (!short_answer_cut_applies() || g_engine.generated <= 2) {
        return false;
    }
    const size_t d = answer_body_start(answer);
    if (answer.size() < d + 14) {
        return false;
    }
    std::string body = answer.substr(d);
    if (!first_sentence_cut(body, 14, 1, true)) {
        return false;
    }
    answer.resize(d);
    answer += body;
    return true;
}


// The first end of the turn that this export sees: the answer guard's notes
// are added once, not again on every call after the end.
void close_answer(int32_t result) {
    if (g_engine.answer_closed) {
        return;
    }
    g_engine.answer_closed   = true;
    g_engine.step_end_result = result;
    if (result == 0 && (g_engine.negation || g_engine.exact)) {
        turn_answer_guard(g_engine.answer);
    }
}

}  // namespace

void fill_step_stats(double * stats, bool turn_over) {
    expert_stream_stats es{};
    if (turn_over) {
        g_engine.phase.store(0, std::memory_order_relaxed);
        expert_stream_get_stats(&es);
        g_engine.cached_stream_reserved = es.reserved;
        g_engine.cached_working_set_mib = es.working_set_mib;
    } else {
        expert_stream_peek_stats(&es);
    }
    const double seconds = static_cast<double>(platform_steady_ns() - g_engine.decode_start_ns) * 1e-9;
    stats[0] = g_engine.generated;
    stats[1] = (seconds > 1e-6 && g_engine.generated > 0) ? g_engine.generated / seconds : 0.0;
    stats[2] = static_cast<double>(es.bytes_read) * k_mib;
    stats[3] = es.avg_mib_s;
    stats[4] = es.last_mib_s;
    stats[5] = g_engine.cached_stream_reserved;
    stats[6] = g_engine.cached_working_set_mib;
    stats[7] = static_cast<double>(es.experts_read);
    stats[8] = es.pct_served;
    stats[9] = es.slab_mib;  // the record already counts the 204 MiB of staging buffers
}

size_t clause_cut_hold_start(const std::string & text) {
    if (!short_answer_cut_applies()) {
        return text.size();
    }
    // The clause cut replaces a ", which " or "; " with a full stop: a
    // trailing comma or semicolon that may still grow into one is held back.
    const size_t at = text.find_last_of(",;");
    if (at == std::string::npos || at < answer_body_start(text)) {
        return text.size();
    }
    const std::string_view tail(text.data() + at, text.size() - at);
    if (tail == ";") {
        return at;
    }
    for (std::string_view opener : sentence_clause_openers()) {
        if (tail.size() < opener.size() && opener.compare(0, tail.size(), tail) == 0) {
            return at;
        }
    }
    return text.size();
}

int32_t stream_step(token_source & source, char * buf, int32_t cap, int32_t * out_len, double * stats) {
    std::string & answer = g_engine.answer;
    std::string   piece;
    int32_t       r = gen_step_token(source, piece);
    if (!piece.empty()) {
        answer += piece;
        if (cut_at_role_marker(answer) || short_answer_cut(answer)) {
            g_engine.pending_token = -1;
            r = 0;
        }
    }
    if (r <= 0) {
        close_answer(r);
    }

    // The caller gets the answer text as it stands, in order: what a cut
    // removed is never handed out, what did not fit in buf comes next time.
    g_engine.answer_sent = std::min(g_engine.answer_sent, answer.size());
    const size_t ready = r > 0 ? std::min(role_marker_hold_start(answer), clause_cut_hold_start(answer)) : answer.size();
    const size_t n     = ready > g_engine.answer_sent ? std::min(ready - g_engine.answer_sent, static_cast<size_t>(cap)) : 0;
    if (n > 0) {
        std::memcpy(buf, answer.data() + g_engine.answer_sent, n);
        g_engine.answer_sent += n;
    }
    *out_len = static_cast<int32_t>(n);

    int32_t result = r;
    if (r <= 0) {
        if (g_engine.answer_sent < answer.size()) {
            result = 1;
        } else {
            result                   = g_engine.step_end_result;
            g_engine.step_end_result = 0;
        }
    }
    fill_step_stats(stats, result <= 0);
    if (result <= 0) {
        turn_end();
    }
    return result;
}
