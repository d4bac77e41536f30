// A token source that plays a script: a small vocabulary of texts, the tokens
// the "sampler" hands out in order, and what decode and feed answer. It drives
// the token step without a model; the engine's turn fields are set directly.
#pragma once

#include "state/engine-state.h"
#include "step/token-source.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

struct scripted_token {
    std::string text;     // rendered without special tokens
    std::string special;  // rendered with them ("" = same as text)
    bool        end = false;
};

class scripted_source final : public token_source {
public:
    static constexpr llama_token k_end   = 2;
    static constexpr llama_token k_space = 3;

    std::map<llama_token, scripted_token> vocab{{k_end, {"", "</s>", true}}, {k_space, {" ", "", false}}};
    std::deque<llama_token>  samples;  // then k_end forever
    std::vector<std::string> fed;
    std::vector<llama_token> decoded;
    int  resets        = 0;
    bool feed_ok       = true;
    // The decode numbered fail_at (1-based) returns fail_code; with
    // stop_at_fail it first raises the stop flag (a stop during the decode).
    size_t  fail_at      = 0;
    int32_t fail_code    = 0;
    bool    stop_at_fail = false;

    // Gives token id the text; returns id.
    llama_token add(llama_token id, std::string text, std::string special = "", bool end = false) {
        vocab[id] = {std::move(text), std::move(special), end};
        return id;
    }

    std::string render(llama_token token, bool special, int32_t cap) override {
        const scripted_token & t = vocab.at(token);
        const std::string &    s = special && !t.special.empty() ? t.special : t.text;
        return static_cast<int32_t>(s.size()) > cap ? std::string() : s;
    }
    bool    is_end(llama_token token) override { return vocab.at(token).end; }
    int32_t decode(llama_token token, int32_t /*position*/) override {
        decoded.push_back(token);
        if (decoded.size() == fail_at) {
            if (stop_at_fail) {
                g_stop_flag.store(true);
            }
            return fail_code;
        }
        return 0;
    }
    llama_token sample() override {
        if (samples.empty()) {
            return k_end;
        }
        const llama_token t = samples.front();
        samples.pop_front();
        return t;
    }
    void reset_sampler() override { ++resets; }
    bool feed(const std::string & text) override {
        fed.push_back(text);
        return feed_ok;
    }
    llama_token space_token() override { return k_space; }
};

// The turn fields a turn start leaves, for a scripted turn whose first token
// is first.
struct scripted_turn {
    llama_token first           = 0;
    int32_t     limit           = 100;
    bool        harmony         = false;
    int32_t     harmony_channel = 0;
    bool        think_open      = false;
    int32_t     think_budget    = 0;
    bool        exact_math      = false;
    std::string prefix;
};

// Results a scripted step sequence expects: n steps that go on, then last.
inline std::vector<int32_t> ones_then(size_t n, int32_t last) {
    std::vector<int32_t> v(n, 1);
    v.push_back(last);
    return v;
}

inline void begin_scripted_turn(const scripted_turn & t) {
    g_stop_flag.store(false);
    g_engine.pending_token   = t.first;
    g_engine.new_token_limit = t.limit;
    g_engine.generated       = 0;
    g_engine.position        = 0;
    g_engine.main_history.clear();
    g_engine.answer.clear();
    g_engine.answer_sent       = 0;
    g_engine.answer_closed     = false;
    g_engine.step_end_result   = 0;
    g_engine.pending_prefix    = t.prefix;
    g_engine.think_buffer.clear();
    g_engine.formula_scratch.clear();
    g_engine.harmony           = t.harmony;
    g_engine.harmony_channel   = t.harmony_channel;
    g_engine.think_open        = t.think_open;
    g_engine.think_budget      = t.think_budget;
    g_engine.think_tokens      = 0;
    g_engine.analysis_tokens   = 0;
    g_engine.exact_math_turn   = t.exact_math;
    g_engine.formula_note_flag = false;
    g_engine.negation          = false;
    g_engine.exact             = false;
    g_engine.negation_words.clear();
    g_engine.phase.store(2);
}
