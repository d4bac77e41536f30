// Prompt analysis: runs the router over the prompt, keeps its findings for the
// turn, builds the cue (the router's findings, then an advisory cue that the
// secondary model writes greedily) and hands back the channel mode, glyph
// codes and statistics. Works without a model.
#include "corvane_llama_moe.h"

#include "analysis/analysis-cue.h"
#include "analysis/ch1-seam.h"
#include "api/api-guard.h"
#include "platform/platform.h"
#include "prompt/chat-template.h"
#include "state/engine-mutex.h"
#include "state/engine-state.h"
#include "stream/expert-stream.h"
#include "threads/compute-threads.h"
#include "vault/hidden-texts.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

struct advisory_result {
    std::string text;      // trimmed; empty when nothing usable was written
    int32_t     tokens = 0;
    double      ms     = 0.0;
};

struct sampler_free {
    void operator()(llama_sampler * s) const { llama_sampler_free(s); }
};

// Room left for the prompt keeps its head and its tail, so the assistant
// opening at the end survives a cut; cutting off the tail would have the
// secondary model continue the user's text instead of writing a cue.
void fit_cue_prompt(std::vector<llama_token> & tokens, size_t room) {
    if (tokens.size() <= room) {
        return;
    }
    const size_t head = std::min<size_t>(room / 4, 32);
    tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(head),
                 tokens.end() - static_cast<std::ptrdiff_t>(room - head));
}

std::vector<llama_token> tokenize_cue_prompt(const llama_vocab * vocab, const std::string & text) {
    const int32_t len = static_cast<int32_t>(text.size());
    const int32_t n   = -llama_tokenize(vocab, text.c_str(), len, nullptr, 0, true, true);
    if (n <= 0) {
        return {};
    }
    std::vector<llama_token> tokens(static_cast<size_t>(n));
    const int32_t got = llama_tokenize(vocab, text.c_str(), len, tokens.data(), n, true, true);
    if (got <= 0) {
        return {};
    }
    tokens.resize(static_cast<size_t>(got));
    return tokens;
}

// Caller holds the engine mutex and has checked that the secondary model and
// context exist.
advisory_result advisory_cue_generate(const std::string & prompt, const std::string & cue_so_far, int32_t limit) {
    advisory_result out;
    const int64_t t0 = platform_steady_ns();
    auto finish = [&]() {
        out.ms = static_cast<double>(platform_steady_ns() - t0) / 1e6;
        return out;
    };

    std::string system = hidden_text(HIDDEN_H94_CUE_SYSTEM) + "structural reminders. Never guess uncertain numbers.";
    if (!cue_so_far.empty()) {
        system += ' ';
        system += cue_so_far;
    }
    const std::vector<llama_chat_message> messages = { { "system", system.c_str() }, { "user", prompt.c_str() } };
    const std::string rendered = chat_template_apply(g_engine.sec_model, messages,
                                                     static_cast<int>(system.size() + prompt.size() + 128));

    const llama_vocab * vocab = llama_model_get_vocab(g_engine.sec_model);
    std::vector<llama_token> tokens = tokenize_cue_prompt(vocab, rendered);
    if (tokens.empty()) {
        return finish();
    }
    const int64_t room = static_cast<int64_t>(llama_n_ctx(g_engine.sec_ctx)) - limit - 8;
    fit_cue_prompt(tokens, static_cast<size_t>(std::max<int64_t>(room, 32)));

    llama_memory_clear(llama_get_memory(g_engine.sec_ctx), false);
    g_engine.sec_history.clear();
    // The cue runs before the turn it serves, so it fits the threads itself.
    fit_compute_threads();
    const int32_t n_prompt = static_cast<int32_t>(tokens.size());
    if (decode_tokens(g_engine.sec_ctx, tokens.data(), n_prompt, 0) != 0) {
        return finish();
    }

    std::unique_ptr<llama_sampler, sampler_free> sampler(llama_sampler_chain_init(llama_sampler_chain_default_params()));
    llama_sampler_chain_add(sampler.get(), llama_sampler_init_greedy());

    std::string text;
    for (int32_t pos = n_prompt; !stop_requested(); ++pos) {
        llama_token tok = llama_sampler_sample(sampler.get(), g_engine.sec_ctx, -1);
        if (llama_vocab_is_eog(vocab, tok)) {
            break;
        }
        char piece[256];
        const int32_t n = llama_token_to_piece(vocab, tok, piece, sizeof piece, 0, false);
        if (n > 0) {
            text.append(piece, static_cast<size_t>(n));
        }
        if (++out.tokens >= limit) {
            break;
        }
        if (decode_tokens(g_engine.sec_ctx, &tok, 1, pos) != 0) {
            break;
        }
    }
    sampler.reset();
    analysis_cue_trim_end(text);
    out.text = std::move(text);
    return finish();
}

} // namespace

extern "C" {

int32_t cv_g72_05(const char * prompt, int32_t max_cue_tokens, int32_t /*reserved*/, char * cue_out,
                  int32_t cue_cap, uint32_t * codes_out, double * stats) {
    if (prompt == nullptr || cue_out == nullptr || codes_out == nullptr || stats == nullptr || cue_cap < 1) {
        return -1;
    }
    return api_guarded(-1, [&]() -> int32_t {
        engine_lock lock;
        const turn_scope turn;
        cue_out[0] = '\0';
        std::fill(codes_out, codes_out + 8, 0u);
        std::fill(stats, stats + 10, 0.0);

        const std::string text(prompt);
        const int64_t     t0 = platform_steady_ns();
        ch1_result        r  = ch1_route_prompt(text);
        r.analysis_ms        = static_cast<double>(platform_steady_ns() - t0) / 1e6;
        std::copy(r.glyph_codes.begin(), r.glyph_codes.end(), codes_out);

        g_engine.exact          = r.exact;
        g_engine.exact_value    = r.exact_value;
        g_engine.explanation    = r.explanation;
        g_engine.negation       = r.negation;
        g_engine.negation_words = r.negation_words;

        std::string   cue   = analysis_cue_sections(r, hidden_text(HIDDEN_H17_DIRECT_MARKER));
        const int32_t limit = analysis_cue_token_limit(max_cue_tokens);
        if (!r.exact && !r.direct && g_engine.sec_model != nullptr && g_engine.sec_ctx != nullptr && limit > 0) {
            const advisory_result adv = advisory_cue_generate(text, cue, limit);
            if (!adv.text.empty()) {
                analysis_cue_append_advisory(cue, adv.text);
                stats[4] = 1.0;
            }
            stats[5] = adv.tokens;
            stats[6] = adv.ms;
            stats[7] = (adv.tokens > 0 && adv.ms > 0.0) ? adv.tokens * 1000.0 / adv.ms : 0.0;
        }
        analysis_cue_copy_out(cue, cue_out, cue_cap);

        expert_stream_stats rec{};
        expert_stream_get_stats(&rec);
        stats[0] = r.analysis_ms;
        stats[1] = r.negation ? 1.0 : 0.0;
        stats[2] = r.exact ? 1.0 : 0.0;
        stats[3] = r.exact ? r.exact_value : 0.0;
        stats[8] = process_working_set_mib();
        stats[9] = rec.reserved;
        return r.channel_mode;
    });
}

}  // extern "C"
