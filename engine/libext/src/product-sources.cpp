/*
 * Swaps two sources of a graph node for process-wide tensors and later puts the originals back.
 * Installing records the node's own sources under its address, and restoring consumes that record.
 * The weight views and slot id tensors are cached by key and rewritten in place, so a pointer
 * stays valid while a later call for the same key changes what it describes. Nothing here locks,
 * so calls must not overlap.
 */
#include "product-sources.h"

#include "ggml.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

struct installed {
    ggml_tensor * weight_view;
    ggml_tensor * slot_ids;
    ggml_tensor * weight;
    ggml_tensor * ids;
};

// The tensor's data pointer aims into the vector beside it, so it is set again after every resize.
struct slot_id_tensor {
    ggml_tensor tensor{};
    std::vector<int32_t> data;
};

// Process-wide, like the stream; never shrunk (see the header). A deque keeps
// its elements in place as it grows.
struct sources {
    std::unordered_map<ggml_tensor *, installed> nodes;
    std::unordered_map<uint64_t, ggml_tensor *> views; // by (layer, role)
    std::deque<ggml_tensor> view_storage;
    std::unordered_map<int32_t, slot_id_tensor *> slot_ids; // by layer
    std::deque<slot_id_tensor> slot_id_storage;
    uint64_t restored = 0;
};

sources & state() {
    static sources * s = new sources; // outlives every graph: never destroyed
    return *s;
}

} // namespace

void product_sources_restore(ggml_tensor * node) {
    sources & s = state();
    const auto it = s.nodes.find(node);
    if (it == s.nodes.end()) {
        return;
    }
    const installed & in = it->second;
    // Both sources must still be ours: a new graph may have reused this node's address, and old
    // pointers must not overwrite its sources. The record goes either way.
    if (node->src[0] == in.weight_view && node->src[2] == in.slot_ids) {
        node->src[0] = in.weight;
        node->src[2] = in.ids;
        s.restored += 1;
    }
    s.nodes.erase(it);
}

ggml_tensor * product_weight_view(int32_t layer, int role, const ggml_tensor * weight, uint8_t * first_byte,
                                  int64_t slots, uint64_t stride) {
    sources & s = state();
    // The role fills the low 8 bits, so roles must stay below 256: layer 3, role 1 gives 769.
    const uint64_t key = ((uint64_t) (uint32_t) layer << 8) | (uint64_t) role;
    ggml_tensor *& v = s.views[key];
    if (!v) {
        v = &s.view_storage.emplace_back();
    }
    *v = *weight;
    v->data = first_byte;
    v->ne[2] = slots;
    v->nb[2] = stride;
    v->nb[3] = stride * (uint64_t) slots;
    v->view_src = nullptr;
    v->view_offs = 0;
    v->extra = nullptr;
    return v;
}

ggml_tensor * product_slot_ids(int32_t layer, const ggml_tensor * ids, const int32_t * slot_of, int32_t n_expert) {
    sources & s = state();
    slot_id_tensor *& t = s.slot_ids[layer];
    if (!t) {
        t = &s.slot_id_storage.emplace_back();
    }
    const int64_t n_used = ids->ne[0], n_tokens = ids->ne[1];
    t->data.resize((size_t) (n_used * n_tokens));
    for (int64_t j = 0; j < n_tokens; ++j) {
        // Source rows are stepped by their own strides, as a view's rows may lie further apart
        // than n_used ids; the copy is packed, so with n_used 4, token 1's second id lands at
        // index 5.
        const char * row = (const char *) ids->data + j * ids->nb[1];
        for (int64_t i = 0; i < n_used; ++i) {
            const int32_t id = *(const int32_t *) (row + i * ids->nb[0]);
            t->data[(size_t) (j * n_used + i)] = id >= 0 && id < n_expert ? slot_of[id] : -1;
        }
    }
    ggml_tensor & x = t->tensor;
    std::memset(&x, 0, sizeof(x));
    x.type = GGML_TYPE_I32;
    x.buffer = ids->buffer;
    x.ne[0] = n_used;
    x.ne[1] = n_tokens;
    x.ne[2] = x.ne[3] = 1;
    x.nb[0] = sizeof(int32_t);
    x.nb[1] = x.nb[0] * (size_t) n_used;
    x.nb[2] = x.nb[3] = x.nb[1] * (size_t) n_tokens;
    x.op = GGML_OP_NONE;
    x.data = t->data.data();
    std::snprintf(x.name, sizeof(x.name), "slot_ids-%d", (int) layer);
    return &x;
}

uint64_t product_sources_restored() { return state().restored; }

void product_sources_install(ggml_tensor * node, ggml_tensor * weight_view, ggml_tensor * slot_ids) {
    sources & s = state();
    // Without this, a second install would record the earlier view as the node's original weight.
    product_sources_restore(node);
    s.nodes[node] = { weight_view, slot_ids, node->src[0], node->src[2] };
    node->src[0] = weight_view;
    node->src[2] = slot_ids;
}
