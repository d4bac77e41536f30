/*
 * Looks up GGUF metadata by key and returns it in a few common types, with an empty result when
 * the key is absent or its type does not fit. Both integer readers convert through item_at, so
 * scalars and array items follow the same rules. Nothing is returned as a pointer into the
 * context.
 */
#include "loading/gguf-values.h"

#include <gguf.h>

#include <cstring>

namespace {

std::optional<int64_t> item_at(const void * data, gguf_type type, size_t i) {
    const auto * bytes = static_cast<const uint8_t *>(data);
    // The argument only supplies the type to read. Copying with memcpy avoids any alignment
    // requirement on the data.
    auto read = [&](auto sample) {
        decltype(sample) v;
        std::memcpy(&v, bytes + i * sizeof v, sizeof v);
        return v;
    };
    switch (type) {
        case GGUF_TYPE_UINT8:  return read(uint8_t{});
        case GGUF_TYPE_BOOL:   return read(uint8_t{}) != 0 ? 1 : 0;
        case GGUF_TYPE_INT8:   return read(int8_t{});
        case GGUF_TYPE_UINT16: return read(uint16_t{});
        case GGUF_TYPE_INT16:  return read(int16_t{});
        case GGUF_TYPE_UINT32: return read(uint32_t{});
        case GGUF_TYPE_INT32:  return read(int32_t{});
        case GGUF_TYPE_INT64:  return read(int64_t{});
        case GGUF_TYPE_UINT64: {
            const uint64_t v = read(uint64_t{});
            // Values above INT64_MAX are refused rather than wrapped to negative numbers.
            return v > static_cast<uint64_t>(INT64_MAX) ? std::nullopt : std::optional<int64_t>(static_cast<int64_t>(v));
        }
        default: return std::nullopt;
    }
}

}  // namespace

std::optional<int64_t> gguf_int(const gguf_context * ctx, const std::string & key) {
    const int64_t k = gguf_find_key(ctx, key.c_str());
    if (k < 0) {
        return std::nullopt;
    }
    const gguf_type type = gguf_get_kv_type(ctx, k);
    // Neither a string nor an array is a single fixed-width value that item_at could copy.
    if (type == GGUF_TYPE_ARRAY || type == GGUF_TYPE_STRING) {
        return std::nullopt;
    }
    return item_at(gguf_get_val_data(ctx, k), type, 0);
}

// A scalar is returned as a list of one, so callers can treat a per-model value and a per-layer
// array alike. An empty result does not tell an absent key from an empty array or an unsuitable
// type.
std::vector<int64_t> gguf_ints(const gguf_context * ctx, const std::string & key) {
    const int64_t k = gguf_find_key(ctx, key.c_str());
    if (k < 0) {
        return {};
    }
    if (gguf_get_kv_type(ctx, k) != GGUF_TYPE_ARRAY) {
        const std::optional<int64_t> v = gguf_int(ctx, key);
        return v ? std::vector<int64_t>{*v} : std::vector<int64_t>{};
    }
    const gguf_type type = gguf_get_arr_type(ctx, k);
    if (type == GGUF_TYPE_STRING || type == GGUF_TYPE_ARRAY) {
        return {};
    }
    const void * data = gguf_get_arr_data(ctx, k);
    const size_t n = gguf_get_arr_n(ctx, k);
    std::vector<int64_t> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const std::optional<int64_t> v = item_at(data, type, i);
        // One item that does not convert discards the whole list, so that a partial list with
        // shifted positions never gets out.
        if (!v) {
            return {};
        }
        out.push_back(*v);
    }
    return out;
}

std::optional<double> gguf_float(const gguf_context * ctx, const std::string & key) {
    const int64_t k = gguf_find_key(ctx, key.c_str());
    if (k < 0) {
        return std::nullopt;
    }
    // Integers are not converted: a key stored as an integer gives no value here.
    switch (gguf_get_kv_type(ctx, k)) {
        case GGUF_TYPE_FLOAT32: return gguf_get_val_f32(ctx, k);
        case GGUF_TYPE_FLOAT64: return gguf_get_val_f64(ctx, k);
        default:                return std::nullopt;
    }
}

std::optional<std::string> gguf_string(const gguf_context * ctx, const std::string & key) {
    const int64_t k = gguf_find_key(ctx, key.c_str());
    if (k < 0 || gguf_get_kv_type(ctx, k) != GGUF_TYPE_STRING) {
        return std::nullopt;
    }
    return std::string(gguf_get_val_str(ctx, k));
}
