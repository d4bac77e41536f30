// The generator's own vocabularies. The pieces follow simple rules (letters,
// pairs, triples) rather than a trained list: tests need a tokenizer that loads,
// splits text into a plausible number of tokens and renders them back, not one
// that compresses English well.
#include "builtin-vocab.h"

#include "gguf.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// llama_token_type values
constexpr int32_t k_normal  = 1;
constexpr int32_t k_unknown = 2;
constexpr int32_t k_control = 3;
constexpr int32_t k_byte    = 6;

constexpr size_t k_spm_size = 32000;
constexpr const char * k_spm_space = "\xe2\x96\x81"; // U+2581, SentencePiece's word start

// Three parallel arrays in which the index is the token id. Entries go in through add(), which
// keeps the lengths equal; the order of the add() calls therefore fixes the ids.
struct token_list {
    std::vector<std::string> texts;
    std::vector<float>       scores;
    std::vector<int32_t>     types;

    void add(std::string text, int32_t type, float score = 0.0f) {
        texts.push_back(std::move(text));
        types.push_back(type);
        scores.push_back(score);
    }

    // The pointers in items refer to texts and are needed only during the call, since gguf copies
    // the strings. BPE passes with_scores as false because its merge order does the ranking.
    void store(gguf_context * ctx, bool with_scores) const {
        std::vector<const char *> items;
        items.reserve(texts.size());
        for (const std::string & t : texts) {
            items.push_back(t.c_str());
        }
        gguf_set_arr_str(ctx, "tokenizer.ggml.tokens", items.data(), items.size());
        if (with_scores) {
            gguf_set_arr_data(ctx, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, scores.data(), scores.size());
        }
        gguf_set_arr_data(ctx, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), types.size());
    }
};

// Writes index as a base-26 number with letters for digits, last letter first. Index 28 with
// length 2 gives 'c' (28 % 26 = 2), then 'b' (28 / 26 = 1), so "bc". An index of 26^length or more
// would lose its high digits and repeat a word.
std::string lowercase_word(size_t index, size_t length) {
    std::string word(length, 'a');
    for (size_t i = length; i-- > 0;) {
        word[i] = static_cast<char>('a' + index % 26);
        index /= 26;
    }
    return word;
}

gguf_context * make_spm() {
    token_list list;
    list.add("<unk>", k_unknown);
    list.add("<s>", k_control);
    list.add("</s>", k_control);
    // Byte b gets id 3 + b because exactly three tokens precede it; byte 0x41 lands on id 68.
    for (int b = 0; b < 256; ++b) {
        char text[8];
        std::snprintf(text, sizeof text, "<0x%02X>", b);
        list.add(text, k_byte);
    }
    // The tokenizer merges the adjacent pair whose result scores highest, so the
    // short pieces come first with the highest scores and every longer piece
    // can be built from shorter ones.
    std::vector<std::string> pieces = {k_spm_space};
    // 94 printable characters, each bare and with the word start, bring the pieces to 1 + 188 =
    // 189.
    for (char c = '!'; c <= '~'; ++c) {
        pieces.emplace_back(1, c);
        pieces.push_back(k_spm_space + std::string(1, c));
    }
    for (size_t i = 0; i < 26 * 26; ++i) {
        pieces.push_back(lowercase_word(i, 2));
        pieces.push_back(k_spm_space + lowercase_word(i, 2));
    }
    // Fills up to exactly k_spm_size. At this point there are 259 listed tokens and 189 + 1352
    // pieces, 1800 in all, so 30200 places remain. Two per round means 15100 rounds, and the last
    // triple is "wit". The check between the two pushes keeps an odd remainder from overshooting.
    for (size_t i = 0; i < 26 * 26 * 26 && list.texts.size() + pieces.size() < k_spm_size; ++i) {
        pieces.push_back(k_spm_space + lowercase_word(i, 3));
        if (list.texts.size() + pieces.size() < k_spm_size) {
            pieces.push_back(lowercase_word(i, 3));
        }
    }
    // The position serves as the negated score: the bare word start gets 0, "!" gets -1, and so
    // on. Reordering the pieces changes both ids and merge priority.
    for (size_t i = 0; i < pieces.size(); ++i) {
        list.add(pieces[i], k_normal, -static_cast<float>(i));
    }

    gguf_context * ctx = gguf_init_empty();
    gguf_set_val_str(ctx, "tokenizer.ggml.model", "llama");
    list.store(ctx, true);
    // These ids repeat the order of the first three add() calls and must change with them.
    gguf_set_val_u32(ctx, "tokenizer.ggml.bos_token_id", 1);
    gguf_set_val_u32(ctx, "tokenizer.ggml.eos_token_id", 2);
    gguf_set_val_u32(ctx, "tokenizer.ggml.unknown_token_id", 0);
    gguf_set_val_bool(ctx, "tokenizer.ggml.add_bos_token", true);
    gguf_set_val_bool(ctx, "tokenizer.ggml.add_eos_token", false);
    return ctx;
}

// GPT-2's byte-to-symbol mapping: printable bytes stand for themselves, the
// others are shifted to code points from U+0100 on (the space becomes "Ġ").
std::vector<std::string> byte_symbols() {
    // Encodes one or two bytes, which is enough here: 68 bytes are not printable, so the highest
    // code point is 256 + 67 = 323.
    auto utf8 = [](unsigned cp) {
        std::string s;
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return s;
    };
    auto printable = [](unsigned b) { return (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE); };
    std::vector<std::string> symbols(256);
    unsigned shifted = 0;
    for (unsigned b = 0; b < 256; ++b) {
        symbols[b] = printable(b) ? utf8(b) : utf8(256 + shifted++);
    }
    return symbols;
}

gguf_context * make_bpe() {
    const std::vector<std::string> symbols = byte_symbols();
    token_list list;
    // GPT-2 orders the printable symbols first, then the shifted ones.
    for (int pass = 0; pass < 2; ++pass) {
        for (unsigned b = 0; b < 256; ++b) {
            // Tells shifted symbols by their first UTF-8 byte. Code points from 256 on start with
            // 0xC4 or 0xC5, while the printable bytes from 0xA1 on start with 0xC2 or 0xC3 and
            // ASCII lies below 0x80. The first pass fills ids 0-187, the second 188-255.
            const bool shifted = static_cast<unsigned char>(symbols[b][0]) >= 0xC4;
            if (shifted == (pass == 1)) {
                list.add(symbols[b], k_normal);
            }
        }
    }
    const std::string space = symbols[' '];
    std::vector<std::string> merges;
    // Adds the rule and the token it produces together, so that no merge yields a piece missing
    // from the vocabulary. The blank can separate the two sides because a real space is already
    // mapped to another symbol.
    auto merge = [&](const std::string & left, const std::string & right) {
        merges.push_back(left + " " + right);
        list.add(left + right, k_normal);
    };
    // Earlier merges have priority. Joining the space to a letter comes first, so " th" becomes
    // space+"t" and then takes the "h" through the third group, which needs the pieces made here.
    for (char c = 'a'; c <= 'z'; ++c) {
        merge(space, std::string(1, c));
    }
    for (size_t i = 0; i < 26 * 26; ++i) {
        const std::string pair = lowercase_word(i, 2);
        merge(pair.substr(0, 1), pair.substr(1));
    }
    for (size_t i = 0; i < 26 * 26; ++i) {
        const std::string pair = lowercase_word(i, 2);
        merge(space + pair.substr(0, 1), pair.substr(1));
    }
    // Taken before the control tokens are added, so it is the id of <|endoftext|>: 256 symbols +
    // 26 + 676 + 676 merged pieces = 1634.
    const uint32_t end_of_text = static_cast<uint32_t>(list.texts.size());
    list.add("<|endoftext|>", k_control);
    list.add("<|im_start|>", k_control);
    list.add("<|im_end|>", k_control);

    gguf_context * ctx = gguf_init_empty();
    gguf_set_val_str(ctx, "tokenizer.ggml.model", "gpt2");
    gguf_set_val_str(ctx, "tokenizer.ggml.pre", "gpt-2");
    list.store(ctx, false);
    std::vector<const char *> items;
    for (const std::string & m : merges) {
        items.push_back(m.c_str());
    }
    gguf_set_arr_str(ctx, "tokenizer.ggml.merges", items.data(), items.size());
    gguf_set_val_u32(ctx, "tokenizer.ggml.bos_token_id", end_of_text);
    gguf_set_val_u32(ctx, "tokenizer.ggml.eos_token_id", end_of_text);
    gguf_set_val_bool(ctx, "tokenizer.ggml.add_bos_token", false);
    return ctx;
}

} // namespace

// Each successful call builds a fresh context that the caller has to release with gguf_free.
gguf_context * fixture_builtin_vocab(std::string_view name) {
    if (name == "spm") {
        return make_spm();
    }
    if (name == "bpe") {
        return make_bpe();
    }
    return nullptr;
}

std::string_view fixture_builtin_vocab_names() {
    return "spm, bpe";
}
