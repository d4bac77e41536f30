/*
 * Reads a GGUF file's metadata and sorts its tensors into expert and dense ones, adding up sizes
 * and file ranges for each. gguf_prescan_file feeds every tensor through gguf_prescan_add_tensor,
 * which hands expert tensors on to note_layer_tensor for the per-layer table. The file-level
 * checks run last, since one of them needs the largest expert count found by that pass.
 */
#include "loading/gguf-prescan.h"

#include "loading/model-file-checks.h"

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
    // A name without the dot after the number still converts one value but leaves consumed at 0.
    // For "blk.12.ffn_up_exps.weight" layer is 12 and rest becomes "ffn_up_exps.weight". A layer
    // outside the table is skipped here, though its bytes are already in the totals.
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

}  // namespace

void gguf_prescan_add_tensor(gguf_prescan & scan, const char * name, const int64_t * ne, uint64_t size,
                             uint64_t offset) {
    // ne[2] is the number of experts, so requiring more than 1 also keeps the division below away
    // from zero. A tensor named "_exps" with a single expert counts as dense.
    const bool expert = ne[2] > 1 && ne[1] > 1 && std::strstr(name, "_exps") != nullptr;
    if (expert) {
        // The experts share the tensor equally: 6400 bytes with ne[2] = 8 give a slice of 800.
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
        // Tensor offsets in the metadata count from the start of the data section, so its offset
        // is added to get absolute file positions.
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
        // A value of another type leaves the count at 0.
        if (type == GGUF_TYPE_UINT32) {
            out.expert_used_count = gguf_get_val_u32(ctx.get(), i);
        } else if (type == GGUF_TYPE_INT32) {
            out.expert_used_count = gguf_get_val_i32(ctx.get(), i);
        }
        break;
    }

    const gguf_context * c = ctx.get();
    // A refusal or a Hadamard error does not change the result: true means only that the metadata
    // was read, and the caller has to look at both strings.
    out.refusal = model_file_refusal(c, out.max_experts);
    hadamard_validate(c, out.hadamard, out.hadamard_error);
    return true;
}
