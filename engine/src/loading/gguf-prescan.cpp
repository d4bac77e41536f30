#include "loading/gguf-prescan.h"

#include <gguf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct gguf_deleter {
    void operator()(gguf_context * ctx) const { gguf_free(ctx); }
};

void note_layer_tensor(gguf_prescan & scan, const char * name, uint64_t offset, uint64_t slice) {
    if (std::strncmp(name, "blk.", 4) != 0) {
        return;
    }
    int layer = -1;
    int consumed = 0;
    if (std::sscanf(name, "blk.%d.%n", &layer, &consumed) != 1 || consumed <= 0 || layer < 0 ||
        layer >= kPrescanMaxLayers) {
        return;
    }
    const char * rest = name + consumed;
    gguf_layer_experts & l = scan.layers[static_cast<size_t>(layer)];
    const gguf_expert_slice s{offset, slice};
    if (std::strcmp(rest, "ffn_gate_exps.weight") == 0) {
        l.gate = s;
    } else if (std::strcmp(rest, "ffn_up_exps.weight") == 0) {
        l.up = s;
    } else if (std::strcmp(rest, "ffn_down_exps.weight") == 0) {
        l.down = s;
    } else if (std::strcmp(rest, "ffn_gate_up_exps.weight") == 0) {
        l.gate_up = s;
    }
}

// A scalar integer value of any width; -1 when the key is absent, not an
// integer or does not fit.
int64_t int_value(const gguf_context * ctx, const std::string & key) {
    const int64_t i = gguf_find_key(ctx, key.c_str());
    if (i < 0) {
        return -1;
    }
    switch (gguf_get_kv_type(ctx, i)) {
        case GGUF_TYPE_UINT8:  return gguf_get_val_u8(ctx, i);
        case GGUF_TYPE_INT8:   return gguf_get_val_i8(ctx, i);
        case GGUF_TYPE_UINT16: return gguf_get_val_u16(ctx, i);
        case GGUF_TYPE_INT16:  return gguf_get_val_i16(ctx, i);
        case GGUF_TYPE_UINT32: return gguf_get_val_u32(ctx, i);
        case GGUF_TYPE_INT32:  return gguf_get_val_i32(ctx, i);
        case GGUF_TYPE_UINT64: {
            const uint64_t v = gguf_get_val_u64(ctx, i);
            return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
        }
        case GGUF_TYPE_INT64:  return gguf_get_val_i64(ctx, i);
        default:               return -1;
    }
}

// Architectures whose rotary embedding spans the whole head: the library
// asserts on any other width.
bool full_rotary(const char * arch) {
    return std::strcmp(arch, "qwen3moe") == 0 || std::strcmp(arch, "qwen3") == 0;
}

}  // namespace

bool gguf_shape_in_range(const gguf_shape_fields & f) {
    auto present = [](int64_t v) { return v != -1; };
    if (present(f.block_count) && (f.block_count < 1 || f.block_count > kMaxLayers)) {
        return false;
    }
    if (present(f.embedding_length) && f.embedding_length < 1) {
        return false;
    }
    if (present(f.head_count) && (f.head_count < 1 || f.head_count > f.embedding_length)) {
        return false;
    }
    if (present(f.head_count_kv) && (f.head_count_kv < 1 || (present(f.head_count) && f.head_count_kv > f.head_count))) {
        return false;
    }
    if (present(f.expert_count) && (f.expert_count < 0 || f.expert_count > kMaxExperts)) {
        return false;
    }
    const int64_t experts = present(f.expert_count) ? f.expert_count : 0;
    if (present(f.expert_used) && (f.expert_used < 0 || f.expert_used > experts)) {
        return false;
    }
    // Expert tensors need a matching expert count and at least one used.
    if (f.expert_tensors > 0 && (experts != f.expert_tensors || !present(f.expert_used) || f.expert_used < 1)) {
        return false;
    }
    if (full_rotary(f.arch) && present(f.rope_dimensions)) {
        const int64_t head = present(f.key_length) ? f.key_length
                             : (present(f.embedding_length) && present(f.head_count)) ? f.embedding_length / f.head_count
                                                                                      : -1;
        if (head > 0 && f.rope_dimensions != head) {
            return false;
        }
    }
    return true;
}

void gguf_prescan_add_tensor(gguf_prescan & scan, const char * name, const int64_t * ne, uint64_t size,
                             uint64_t offset) {
    const bool expert = ne[2] > 1 && ne[1] > 1 && std::strstr(name, "_exps") != nullptr;
    if (expert) {
        const uint64_t slice = size / static_cast<uint64_t>(ne[2]);
        scan.max_experts = std::max(scan.max_experts, ne[2]);
        scan.max_slice   = std::max(scan.max_slice, slice);
        scan.expert_ranges.push_back({offset, size});
        scan.expert_bytes += size;
        note_layer_tensor(scan, name, offset, slice);
        return;
    }
    scan.dense_bytes += size;
    if (size > 0 && std::strcmp(name, "token_embd.weight") != 0) {
        scan.dense_ranges.push_back({offset, size});
    }
}

bool gguf_prescan_file(const char * path, gguf_prescan & out) {
    out = gguf_prescan{};
    gguf_init_params params{};
    params.no_alloc = true;
    params.ctx      = nullptr;
    std::unique_ptr<gguf_context, gguf_deleter> ctx(gguf_init_from_file(path, params));
    if (!ctx) {
        return false;
    }
    const uint64_t data_offset = gguf_get_data_offset(ctx.get());
    const int64_t n_tensors = gguf_get_n_tensors(ctx.get());
    for (int64_t i = 0; i < n_tensors; ++i) {
        const char * name = gguf_get_tensor_name(ctx.get(), i);
        const int64_t * ne = gguf_get_tensor_ne(ctx.get(), i);
        gguf_prescan_add_tensor(out, name != nullptr ? name : "", ne, gguf_get_tensor_size(ctx.get(), i),
                                data_offset + gguf_get_tensor_offset(ctx.get(), i));
    }
    // The first key that names the expert-used count decides, whatever its type.
    const int64_t n_kv = gguf_get_n_kv(ctx.get());
    for (int64_t i = 0; i < n_kv; ++i) {
        const char * key = gguf_get_key(ctx.get(), i);
        if (key == nullptr || std::strstr(key, ".expert_used_count") == nullptr) {
            continue;
        }
        const gguf_type type = gguf_get_kv_type(ctx.get(), i);
        if (type == GGUF_TYPE_UINT32) {
            out.expert_used_count = gguf_get_val_u32(ctx.get(), i);
        } else if (type == GGUF_TYPE_INT32) {
            out.expert_used_count = gguf_get_val_i32(ctx.get(), i);
        }
        break;
    }

    gguf_shape_fields f;
    const int64_t arch_key = gguf_find_key(ctx.get(), "general.architecture");
    const std::string arch = (arch_key >= 0 && gguf_get_kv_type(ctx.get(), arch_key) == GGUF_TYPE_STRING)
                                 ? gguf_get_val_str(ctx.get(), arch_key)
                                 : "";
    const gguf_context * c = ctx.get();
    f.arch             = arch.c_str();
    f.block_count      = int_value(c, arch + ".block_count");
    f.embedding_length = int_value(c, arch + ".embedding_length");
    f.head_count       = int_value(c, arch + ".attention.head_count");
    f.head_count_kv    = int_value(c, arch + ".attention.head_count_kv");
    f.key_length       = int_value(c, arch + ".attention.key_length");
    f.rope_dimensions  = int_value(c, arch + ".rope.dimension_count");
    f.expert_count     = int_value(c, arch + ".expert_count");
    f.expert_used      = int_value(c, arch + ".expert_used_count");
    f.expert_tensors   = out.max_experts;
    out.metadata_in_range = gguf_shape_in_range(f);
    hadamard_validate(c, out.hadamard, out.hadamard_error);
    return true;
}
