/*
 * Writes the text of a burst to the answer and the spool together, and decides after each
 * draft-path token whether the turn goes on. The token count and the pending prefix live in
 * g_engine, so they carry over between calls.
 */
#include "burst/burst-emit.h"

#include "state/engine-state.h"
#include "turn/answer-guard.h"

void burst_emit_piece(burst_emitter & e, const std::string & piece) {
    if (piece.empty()) {
        return;
    }
    e.answer += piece;
    e.spool.append(piece);
    e.spool.flush_if_due();
}

llama_token burst_blank_token(const llama_vocab * vocab) {
    llama_token tokens[4];
    // Zero tokens, or a negative count when four slots are too few, falls back to the newline.
    const int32_t n = llama_tokenize(vocab, " ", 1, tokens, 4, false, false);
    return n > 0 ? tokens[0] : llama_vocab_nl(vocab);
}

bool burst_emit_token(burst_emitter & e, llama_token & token) {
    if (llama_vocab_is_eog(e.vocab, token)) {
        if (!burst_end_is_early(g_engine.generated, e.answer)) {
            return false;
        }
        token = burst_blank_token(e.vocab);
        if (token < 0) {
            return false;  // nothing to stand in for it
        }
    }
    char buf[512];
    const int32_t n = llama_token_to_piece(e.vocab, token, buf, sizeof buf, 0, false);
    // Goes out before the token's own text, and is cleared so that it appears once.
    if (!g_engine.pending_prefix.empty()) {
        e.answer += g_engine.pending_prefix;
        e.spool.append(g_engine.pending_prefix);
        g_engine.pending_prefix.clear();
    }
    if (n > 0) {
        const std::string text(buf, static_cast<size_t>(n));
        e.answer += text;
        e.spool.append(text);
    }
    // Counted even when the token has no text, so such tokens also use up the limit.
    g_engine.generated += 1;
    g_engine.live_tokens.store(g_engine.generated, std::memory_order_relaxed);
    e.spool.flush_if_due();
    if (cut_at_role_marker(e.answer) || stop_requested()) {
        return false;
    }
    return g_engine.generated < g_engine.new_token_limit;
}
