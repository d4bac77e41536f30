#include "vocab-copy.h"

#include "gguf.h"

#include <memory>
#include <string_view>
#include <vector>

namespace {

struct gguf_deleter {
    void operator()(gguf_context * ctx) const { gguf_free(ctx); }
};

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

} // namespace

bool fixture_copy_vocab(const std::string & vocab_path, gguf_context * dst, uint32_t & n_vocab, std::string & error) {
    gguf_init_params params = {};
    params.no_alloc = true;
    params.ctx = nullptr;
    std::unique_ptr<gguf_context, gguf_deleter> src(gguf_init_from_file(vocab_path.c_str(), params));
    if (!src) {
        error = "cannot read vocabulary file " + vocab_path;
        return false;
    }
    const int64_t tokens = gguf_find_key(src.get(), "tokenizer.ggml.tokens");
    if (tokens < 0 || gguf_get_kv_type(src.get(), tokens) != GGUF_TYPE_ARRAY) {
        error = "no tokenizer.ggml.tokens in " + vocab_path;
        return false;
    }
    n_vocab = static_cast<uint32_t>(gguf_get_arr_n(src.get(), tokens));

    for (int64_t id = 0; id < gguf_get_n_kv(src.get()); ++id) {
        const std::string_view key = gguf_get_key(src.get(), id);
        if (!key.starts_with("tokenizer.") || key == "tokenizer.chat_template") {
            continue;
        }
        if (!copy_key(dst, src.get(), id)) {
            error = "unsupported value type of key " + std::string(key) + " in " + vocab_path;
            return false;
        }
    }
    return true;
}
