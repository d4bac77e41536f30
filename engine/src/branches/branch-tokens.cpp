/*
 * Turns texts into token lists of equal length, so that sequences decoded side by side hold their
 * prefixes at the same positions. padded_prefixes runs tokenize_text on each text and fills up
 * with pad_token.
 */
#include "branches/branch-tokens.h"

#include "burst/burst-emit.h"

#include <algorithm>

int32_t tokenize_text(const llama_vocab * vocab, const std::string & text, bool special, std::vector<llama_token> & out) {
    const int32_t len = static_cast<int32_t>(text.size());
    // Without a buffer llama_tokenize returns the needed count negated: 7 tokens give -7, so n is
    // 7.
    const int32_t n   = -llama_tokenize(vocab, text.data(), len, nullptr, 0, special, special);
    if (n <= 0) {
        out.clear();
        return -1;
    }
    out.assign(static_cast<size_t>(n), 0);
    if (llama_tokenize(vocab, text.data(), len, out.data(), n, special, special) <= 0) {
        out.clear();
        return -2;
    }
    return 0;
}

llama_token pad_token(const llama_vocab * vocab, llama_token own_first) {
    const llama_token nl = llama_vocab_nl(vocab);
    if (nl >= 0) {
        return nl;
    }
    const llama_token blank = burst_blank_token(vocab);
    return blank >= 0 ? blank : own_first;
}

bool padded_prefixes(const llama_vocab * vocab, const std::vector<std::string> & texts,
                     std::vector<std::vector<llama_token>> & out) {
    out.assign(texts.size(), {});
    size_t width = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        // -1 is let through: out[i] is then empty and gets one pad token below.
        if (tokenize_text(vocab, texts[i], false, out[i]) == -2) {
            return false;
        }
        if (out[i].empty()) {
            out[i].push_back(pad_token(vocab, 0));
        }
        width = std::max(width, out[i].size());
    }
    for (auto & p : out) {
        // Lengths 2 and 4 give width 4: two pads go in front of the first, and its last token
        // stays last.
        p.insert(p.begin(), width - p.size(), pad_token(vocab, p.front()));
    }
    return true;
}
