#include "step/token-step.h"

#include "analysis/ch1-seam.h"
#include "state/engine-state.h"
#include "step/sentence-cut.h"
#include "turn/answer-guard.h"
#include "vault/hidden-texts.h"

#include <algorithm>

namespace {

constexpr const char * k_think_close = "</think>\n\n";
constexpr const char * k_forced_think_close = "\n</think>\n\n";
constexpr size_t k_think_buffer_keep = 32;

void count_generated() {
    g_engine.live_tokens.store(g_engine.generated, std::memory_order_relaxed);
}

// Ends the turn; a stop that caused it is used up here.
int32_t end_turn() {
    g_engine.pending_token = -1;
    return 0;
}

int32_t end_turn_if_stopped_or_full() {
    if (stop_requested()) {
        take_stop_request();
        return end_turn();
    }
    if (g_engine.generated >= g_engine.new_token_limit) {
        return end_turn();
    }
    return 1;
}

std::string formula_note() {
    const ch1_formula_io io{&g_engine.formula_scratch, &g_engine.formula_note_flag, &g_engine.exact,
                            &g_engine.exact_value, &g_engine.explanation};
    return ch1_formula_note(io);
}

bool is_analysis_end_marker(const std::string & s) {
    return s == "<|end|>" || s == "<|return|>" || s == "<|start|>" || s == "<|channel|>";
}

bool is_final_end_marker(const std::string & s) {
    return s == "<|end|>" || s == "<|return|>" || s == "<|call|>" || s == "<|start|>";
}

// The formula-first phase is over once the model has written its expression
// line: a line feed with a digit anywhere in the line before it.
bool expression_line_written(const std::string & scratch) {
    const size_t nl = scratch.find('\n');
    return nl != std::string::npos &&
           std::any_of(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(nl),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// The analysis part of a harmony answer ended with a control or end token:
// feed the text that opens the final channel in its place.
int32_t leave_analysis(token_source & src, const std::string & marker, std::string & piece) {
    std::string note;
    std::string transition;
    if (g_engine.exact_math_turn && !g_engine.formula_note_flag) {
        note       = formula_note();
        transition = note + hidden_text(HIDDEN_H52_FINAL_OPEN);
    } else if (marker == "<|start|>") {
        transition = hidden_text(HIDDEN_K45_FINAL_AFTER_START);
    } else if (marker == "<|channel|>") {
        transition = hidden_text(HIDDEN_K27_FINAL_AFTER_CHANNEL);
    } else {
        transition = hidden_text(HIDDEN_H52_FINAL_OPEN);
    }
    if (!src.feed(transition)) {
        return end_turn();
    }
    g_engine.harmony_channel = 2;
    src.reset_sampler();
    g_engine.pending_token = src.sample();
    g_engine.generated += 1;
    count_generated();
    g_engine.pending_prefix.clear();
    if (g_engine.analysis_tokens >= 1) {
        piece = note + k_think_close;
    }
    return 1;
}

// True when the answer so far with this piece already holds its first
// sentence, for a turn short enough to end there.
bool short_answer_complete(const std::string & piece) {
    if (g_engine.think_open || g_engine.harmony_channel == 1 || g_engine.new_token_limit > 40 ||
        g_engine.generated <= 2 || piece.find_first_of(".!?") == std::string::npos) {
        return false;
    }
    const std::string all = g_engine.answer + piece;
    const size_t      d   = answer_body_start(all);
    if (all.size() < d + 14) {
        return false;
    }
    std::string body = all.substr(d);
    return first_sentence_cut(body, 14, 1, true);
}

void track_think_block(token_source & src, const std::string & text) {
    g_engine.think_buffer += text;
    if (g_engine.think_buffer.size() > k_think_buffer_keep) {
        g_engine.think_buffer.erase(0, g_engine.think_buffer.size() - k_think_buffer_keep);
    }
    if (g_engine.think_buffer.find("</think>") != std::string::npos) {
        g_engine.think_open = false;
        return;
    }
    g_engine.think_tokens += 1;
    // The block counts as closed only once the model has been given the
    // closing text; otherwise it stays open and the close is tried again.
    if (g_engine.think_budget > 0 && g_engine.think_tokens >= g_engine.think_budget && src.feed(k_forced_think_close)) {
        g_engine.think_open     = false;
        g_engine.pending_prefix = k_forced_think_close;
    }
}

// The analysis channel of a harmony model after a token was decoded: the
// formula-first phase and the analysis budget may move it to the final one.
int32_t step_analysis(token_source & src) {
    if (g_engine.exact_math_turn && !g_engine.formula_note_flag) {
        const bool budget_spent = g_engine.think_budget > 0 && g_engine.analysis_tokens >= g_engine.think_budget;
        if (expression_line_written(g_engine.formula_scratch) || budget_spent) {
            const std::string note = formula_note();
            if (src.feed(note + hidden_text(HIDDEN_H52_FINAL_OPEN))) {
                g_engine.harmony_channel = 2;
                g_engine.pending_prefix  = note + k_think_close;
                src.reset_sampler();
            }
        }
        g_engine.pending_token = src.sample();
        return 1;
    }
    if (g_engine.think_budget >= 1 && g_engine.analysis_tokens >= g_engine.think_budget) {
        llama_token next = src.sample();
        const std::string marker = src.render(next, true, 32);
        // A model that is closing its analysis by itself is left to do so.
        if (marker != "<|end|>" && marker != "<|start|>" && marker != "<|channel|>" &&
            src.feed(hidden_text(HIDDEN_K53_FORCED_FINAL))) {
            g_engine.harmony_channel = 2;
            g_engine.pending_prefix  = k_think_close;
            src.reset_sampler();
            next = src.sample();
        }
        g_engine.pending_token = next;
        return 1;
    }
    g_engine.pending_token = src.sample();
    return 1;
}

// An end of generation before the answer has started is replaced by a space.
bool replace_early_end(token_source & src) {
    const llama_token space = src.space_token();
    if (space < 0) {
        return false;
    }
    g_engine.pending_token = space;
    return true;
}

}  // namespace

int32_t gen_step_token(token_source & src, std::string & piece) {
    piece.clear();
    if (g_engine.pending_token == -1) {
        return 0;
    }
    if (end_turn_if_stopped_or_full() == 0) {
        return 0;
    }

    if (g_engine.harmony) {
        const std::string marker = src.render(g_engine.pending_token, true, 64);
        const bool        is_end = src.is_end(g_engine.pending_token);
        if (g_engine.harmony_channel == 1 && (is_end || is_analysis_end_marker(marker))) {
            return leave_analysis(src, marker, piece);
        }
        if (g_engine.harmony_channel == 2 && (is_end || is_final_end_marker(marker))) {
            if (g_engine.generated > 5 || !replace_early_end(src)) {
                return end_turn();
            }
        }
    } else if (src.is_end(g_engine.pending_token)) {
        if (g_engine.think_open || g_engine.generated > 5 || !replace_early_end(src)) {
            return end_turn();
        }
    }

    const std::string text = src.render(g_engine.pending_token, false, 512);
    if (!g_engine.pending_prefix.empty()) {
        piece.swap(g_engine.pending_prefix);
        g_engine.pending_prefix.clear();
    }
    piece += text;

    g_engine.generated += 1;
    count_generated();
    g_engine.live_passes.store(g_engine.generated, std::memory_order_relaxed);
    const bool in_analysis = g_engine.harmony && g_engine.harmony_channel == 1;
    if (in_analysis) {
        g_engine.analysis_tokens += 1;
        if (g_engine.exact_math_turn) {
            g_engine.formula_scratch += text;
        }
    }

    if (end_turn_if_stopped_or_full() == 0) {
        return 0;
    }
    if (short_answer_complete(piece)) {
        return end_turn();
    }

    const llama_token token = g_engine.pending_token;
    const int32_t     r     = src.decode(token, g_engine.position);
    if (r != 0) {
        g_engine.pending_token = -1;
        // A stop seen between chunks (-2) or raised inside the decode through
        // the abort callback (-12) is the turn's normal end.
        if (r == -2 || (r == -12 && stop_requested())) {
            take_stop_request();
            return 0;
        }
        return r;
    }
    g_engine.position += 1;
    g_engine.main_history.push_back(token);

    if (!g_engine.harmony && g_engine.think_open) {
        track_think_block(src, text);
    }
    if (in_analysis) {
        return step_analysis(src);
    }
    g_engine.pending_token = src.sample();
    return 1;
}

double turn_answer_guard(std::string & answer) {
    const answer_guard_inputs in{g_engine.exact, g_engine.exact_value, g_engine.negation, g_engine.negation_words};
    return answer_guard_check(answer, in);
}
