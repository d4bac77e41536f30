/*
 * Carries the tokenizer.* keys of a source vocabulary over to the model being built, and can
 * append chat tokens that the source lacks. The missing tokens are worked out once, before any key
 * is copied; the per-token arrays are then rebuilt with them at the end, while other keys are
 * copied unchanged. A failure may come after some keys were already set, so the caller should drop
 * dst when the result is false.
 */
#include "vocab-copy.h"

#include "builtin-vocab.h"

#include "gguf.h"

#include <memory>
#include <set>
#include <string_view>
#include <vector>

namespace {

struct gguf_deleter {
    void operator()(gguf_context * ctx) const { gguf_free(ctx); }
};

// Strings are separate objects in a gguf context, so they go through a list of pointers borrowed
// from src, whereas other element types form one contiguous block that can be handed over as it
// is.
void copy_array(gguf_context * dst, const gguf_context * src, int64_t id, const char * key) {
    const gguf_type type = gguf_get_arr_type(src, id);
    const size_t n = gguf_get_arr_n(src, id);
    if (type == GGUF_TYPE_STRING) {
        std::vector<const char *> items(n);
        for (size_t i = 0; i < n; ++i) {
            items[i] = gguf_get_arr_str(src, id, i);
        }
        gguf_set_arr_str(dst, key, items.data(), n);
    } else {
        gguf_set_arr_data(dst, key, type, gguf_get_arr_data(src, id), n);
    }
}

// The API has one getter and setter pair per type, hence the switch, which keeps the value's type
// in the copy. A type not listed gives false, and the caller turns that into an error.
bool copy_key(gguf_context * dst, const gguf_context * src, int64_t id) {
    const char * key = gguf_get_key(src, id);
    switch (gguf_get_kv_type(src, id)) {
        case GGUF_TYPE_UINT8:   gguf_set_val_u8(dst, key, gguf_get_val_u8(src, id)); break;
        case GGUF_TYPE_INT8:    gguf_set_val_i8(dst, key, gguf_get_val_i8(src, id)); break;
        case GGUF_TYPE_UINT16:  gguf_set_val_u16(dst, key, gguf_get_val_u16(src, id)); break;
        case GGUF_TYPE_INT16:   gguf_set_val_i16(dst, key, gguf_get_val_i16(src, id)); break;
        case GGUF_TYPE_UINT32:  gguf_set_val_u32(dst, key, gguf_get_val_u32(src, id)); break;
        case GGUF_TYPE_INT32:   gguf_set_val_i32(dst, key, gguf_get_val_i32(src, id)); break;
        case GGUF_TYPE_FLOAT32: gguf_set_val_f32(dst, key, gguf_get_val_f32(src, id)); break;
        case GGUF_TYPE_UINT64:  gguf_set_val_u64(dst, key, gguf_get_val_u64(src, id)); break;
        case GGUF_TYPE_INT64:   gguf_set_val_i64(dst, key, gguf_get_val_i64(src, id)); break;
        case GGUF_TYPE_FLOAT64: gguf_set_val_f64(dst, key, gguf_get_val_f64(src, id)); break;
        case GGUF_TYPE_BOOL:    gguf_set_val_bool(dst, key, gguf_get_val_bool(src, id)); break;
        case GGUF_TYPE_STRING:  gguf_set_val_str(dst, key, gguf_get_val_str(src, id)); break;
        case GGUF_TYPE_ARRAY:   copy_array(dst, src, id, key); break;
        default: return false;
    }
    return true;
}

// The per-token arrays must grow together, or the loader would read past one of them.
struct token_extension {
    // Entry i of both vectors describes the same token; texts owns its strings, so the pointers
    // taken in copy_extended hold while the extension lives.
    std::vector<std::string> texts;
    std::vector<int32_t>     types;
};

// Collects the tokens of extra that the source does not have, in their given order. The set holds
// views into src's own strings, so src must not change meanwhile.
token_extension missing_tokens(const gguf_context * src, int64_t tokens_id, std::span<const fixture_chat_token> extra) {
    std::set<std::string_view> known;
    const size_t n = gguf_get_arr_n(src, tokens_id);
    for (size_t i = 0; i < n; ++i) {
        known.insert(gguf_get_arr_str(src, tokens_id, i));
    }
    token_extension ext;
    for (const fixture_chat_token & t : extra) {
        // A token already present keeps its id and type. If one of two extra tokens is known to a
        // vocabulary of 32000, only the other is added, with id 32000.
        if (!known.contains(t.text)) {
            ext.texts.emplace_back(t.text);
            ext.types.push_back(t.type);
        }
    }
    return ext;
}

// Appends the extension to one per-token array. The source entries keep their places and the new
// ones follow in the order of ext, so index n + i means the same token in all three arrays. The
// last branch takes any other key for token types, so call this only after is_per_token_array has
// returned true.
void copy_extended(gguf_context * dst, const gguf_context * src, int64_t id, const char * key, const token_extension & ext) {
    const std::string_view name = key;
    const size_t n = gguf_get_arr_n(src, id);
    if (name == "tokenizer.ggml.tokens") {
        std::vector<const char *> items(n);
        for (size_t i = 0; i < n; ++i) {
            items[i] = gguf_get_arr_str(src, id, i);
        }
        for (const std::string & t : ext.texts) {
            items.push_back(t.c_str());
        }
        gguf_set_arr_str(dst, key, items.data(), items.size());
    } else if (name == "tokenizer.ggml.scores") {
        const auto * data = static_cast<const float *>(gguf_get_arr_data(src, id));
        std::vector<float> scores(data, data + n);
        // Added tokens have no score of their own and get a neutral 0.
        scores.resize(n + ext.texts.size(), 0.0f);
        gguf_set_arr_data(dst, key, GGUF_TYPE_FLOAT32, scores.data(), scores.size());
    } else { // tokenizer.ggml.token_type
        const auto * data = static_cast<const int32_t *>(gguf_get_arr_data(src, id));
        std::vector<int32_t> types(data, data + n);
        types.insert(types.end(), ext.types.begin(), ext.types.end());
        gguf_set_arr_data(dst, key, GGUF_TYPE_INT32, types.data(), types.size());
    }
}

// The element types are checked because copy_extended casts the raw data to float or int32_t. The
// tokens array needs no check here, as fixture_copy_vocab has already made sure that it holds
// strings.
bool is_per_token_array(const gguf_context * src, int64_t id, std::string_view key) {
    if (key == "tokenizer.ggml.tokens") {
        return true;
    }
    if (key == "tokenizer.ggml.scores") {
        return gguf_get_arr_type(src, id) == GGUF_TYPE_FLOAT32;
    }
    if (key == "tokenizer.ggml.token_type") {
        return gguf_get_arr_type(src, id) == GGUF_TYPE_INT32;
    }
    return false;
}

} // namespace

bool fixture_copy_vocab(const std::string & vocab_path, std::span<const fixture_chat_token> extra_tokens,
                        gguf_context * dst, uint32_t & n_vocab, std::string & error) {
    // The built-in vocabularies are tried first; when that yields null, the argument is opened as
    // a file path.
    std::unique_ptr<gguf_context, gguf_deleter> src(fixture_builtin_vocab(vocab_path));
    if (!src) {
        gguf_init_params params = {};
        // Only metadata is wanted, so no tensor data is loaded and no ggml context is created.
        params.no_alloc = true;
        params.ctx = nullptr;
        src.reset(gguf_init_from_file(vocab_path.c_str(), params));
    }
    if (!src) {
        error = "cannot read vocabulary file " + vocab_path;
        return false;
    }
    const int64_t tokens = gguf_find_key(src.get(), "tokenizer.ggml.tokens");
    // The order of the tests matters: a negative id must not reach the getters, and the element
    // type may be asked only of an array.
    if (tokens < 0 || gguf_get_kv_type(src.get(), tokens) != GGUF_TYPE_ARRAY ||
        gguf_get_arr_type(src.get(), tokens) != GGUF_TYPE_STRING) {
        error = "no tokenizer.ggml.tokens in " + vocab_path;
        return false;
    }
    const token_extension ext = missing_tokens(src.get(), tokens, extra_tokens);
    const size_t n_tokens = gguf_get_arr_n(src.get(), tokens);
    n_vocab = static_cast<uint32_t>(n_tokens + ext.texts.size());

    for (int64_t id = 0; id < gguf_get_n_kv(src.get()); ++id) {
        const char * key = gguf_get_key(src.get(), id);
        const std::string_view name = key;
        // The source's general.* and architecture keys are left out, so those already set in dst
        // stand. Its chat template is skipped too, since the model writer sets its own.
        if (!name.starts_with("tokenizer.") || name == "tokenizer.chat_template") {
            continue;
        }
        if (gguf_get_kv_type(src.get(), id) == GGUF_TYPE_ARRAY && is_per_token_array(src.get(), id, name)) {
            // With a different length the appended entries would land on the wrong ids: given
            // 32000 tokens but 31999 scores, the first new score would belong to token 31999.
            if (gguf_get_arr_n(src.get(), id) != n_tokens) {
                error = "tokenizer array " + std::string(name) + " does not match the token count in " + vocab_path;
                return false;
            }
            copy_extended(dst, src.get(), id, key, ext);
        } else if (!copy_key(dst, src.get(), id)) {
            error = "unsupported value type of key " + std::string(name) + " in " + vocab_path;
            return false;
        }
    }
    return true;
}
