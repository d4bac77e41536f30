// The GGUF offsets of a model's tensors, and the calls that register them.

#include "moe-layout.h"
#include "moe-stream.h"
#include "stream-state.h"

#include "gguf.h"
#include "llama.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Equal to 4500 MiB. It is compared with the sum of the dense tensors, so pinning is all or
// nothing: one byte over and none is pinned.
constexpr uint64_t PIN_DENSE_MAX = 4718592000ull;

// "blk.N.ffn_ROLE_exps.weight" -> N and ROLE.
bool parse_expert_name(const char * name, int32_t & layer, std::string & role) {
    int n = 0, used = 0;
    // sscanf does not count %n in its result, so a name like "blk.3.attn_q.weight" still returns
    // 1. Only used staying 0 shows that ".ffn_" did not match. For "blk.12.ffn_gate_exps.weight"
    // used is 11 and rest starts at "gate".
    if (std::sscanf(name, "blk.%d.ffn_%n", &n, &used) != 1 || used == 0) {
        return false;
    }
    const char * rest = name + used;
    const char * tail = std::strstr(rest, "_exps.weight");
    // The suffix must also end the name, so a longer name that merely contains it is not taken for
    // an expert tensor.
    if (!tail || tail[std::strlen("_exps.weight")] != '\0') {
        return false;
    }
    layer = n;
    role.assign(rest, (size_t) (tail - rest));
    return role == "gate" || role == "up" || role == "down" || role == "gate_up";
}

} // namespace

// Resets out first, so a failed read leaves an empty layout rather than an old one. Only metadata
// is loaded. The first pass sorts tensors into experts and dense, the second groups the experts by
// layer.
bool moe_layout_read(const char * path, moe_model_layout & out) {
    out = moe_model_layout{};
    gguf_init_params params = { /*no_alloc =*/ true, /*ctx =*/ nullptr };
    gguf_context * ctx = gguf_init_from_file(path, params);
    if (!ctx) {
        return false;
    }
    // GGUF tensor offsets count from the data section. Adding its start makes them file offsets,
    // which the page and read code works in.
    const uint64_t data_offset = gguf_get_data_offset(ctx);
    struct roles { const moe_expert_tensor * gate = nullptr, * up = nullptr, * down = nullptr, * gate_up = nullptr; };
    std::map<int32_t, roles> by_layer;
    const int64_t n = gguf_get_n_tensors(ctx);
    out.experts.reserve((size_t) n);
    for (int64_t i = 0; i < n; ++i) {
        const char * name = gguf_get_tensor_name(ctx, i);
        const uint64_t off  = data_offset + gguf_get_tensor_offset(ctx, i);
        const uint64_t size = gguf_get_tensor_size(ctx, i);
        int32_t layer = -1;
        std::string role;
        const int64_t * ne = gguf_get_tensor_ne(ctx, i);
        // ne[2] is the number of experts and the divisor for the slice: 64 experts in 128 MiB give
        // 2 MiB each. A matching name with a single expert counts as dense.
        if (parse_expert_name(name, layer, role) && ne[2] > 1) {
            out.experts.push_back({ name, layer, off, size, size / (uint64_t) ne[2] });
            out.largest_slice = std::max(out.largest_slice, out.experts.back().slice);
        } else {
            out.dense.push_back({ off, size });
            out.dense_bytes += size;
        }
    }
    // Pointers into out.experts are taken only once the vector is complete, since a reallocation
    // would leave them dangling.
    for (const moe_expert_tensor & e : out.experts) {
        int32_t layer = -1;
        std::string role;
        parse_expert_name(e.name.c_str(), layer, role);
        roles & r = by_layer[layer];
        (role == "gate" ? r.gate : role == "up" ? r.up : role == "down" ? r.down : r.gate_up) = &e;
    }
    // The map iterates by ascending layer number, whatever the tensor order in the file. Separate
    // gate and up tensors take precedence over a joint gate_up, which fills one entry and moves
    // down to the second.
    for (const auto & [layer, r] : by_layer) {
        const moe_expert_tensor * order[3] = {};
        if (r.gate && r.up) {
            order[0] = r.gate; order[1] = r.up; order[2] = r.down;
        } else if (r.gate_up) {
            order[0] = r.gate_up; order[1] = r.down;
        } else if (r.up) {
            order[0] = r.up; order[1] = r.down;
        }
        // A layer with only a down or only a gate tensor gets no triple, though its tensors stay
        // in out.experts.
        if (!order[0]) {
            continue;
        }
        moe_layer_triple t;
        for (int k = 0; k < 3; ++k) {
            if (order[k]) {
                t.offset[k] = order[k]->file_offset;
                t.slice[k]  = order[k]->slice;
            }
        }
        out.layers.push_back(t);
    }
    gguf_free(ctx);
    return true;
}

extern "C" int moe_stream_add_file_mapping(const char * path, void ** base_out) {
    struct stat st;
    if (!path || ::stat(path, &st) != 0) {
        return -1;
    }
    FILE * f = std::fopen("/proc/self/maps", "re");
    if (!f) {
        return -1;
    }
    // The loader trims the head and tail of its view, so a line's start is
    // not the view's base: the base is start minus the line's file offset.
    uintptr_t base = 0;
    char line[4096];
    while (std::fgets(line, sizeof(line), f)) {
        uintptr_t lo = 0, hi = 0;
        unsigned long long pgoff = 0, inode = 0;
        unsigned dev_major = 0, dev_minor = 0;
        char perms[8] = {};
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %7s %llx %x:%x %llu", &lo, &hi, perms, &pgoff, &dev_major,
                        &dev_minor, &inode) != 7) {
            continue;
        }
        // Device and inode identify the file, so a symlink or relative path still matches.
        if (inode != (unsigned long long) st.st_ino || makedev(dev_major, dev_minor) != st.st_dev) {
            continue;
        }
        if (perms[0] != 'r' || perms[1] == 'w' || perms[3] != 's' || pgoff > lo) {
            continue;
        }
        // With two views of one file (a model loaded twice), take the one
        // not registered yet: that is the view just made.
        const uintptr_t candidate = lo - (uintptr_t) pgoff;
        // A line starting at 0x7f0000200000 with file offset 0x200000 gives 0x7f0000000000, so
        // every piece of one view yields the same candidate.
        bool known = false;
        {
            std::lock_guard<std::mutex> lock(mapped_views_mutex());
            for (const mapped_view & v : mapped_views()) {
                known = known || v.base == (uint8_t *) candidate;
            }
        }
        // The first match is kept as a fallback for when all views are already registered; an
        // unregistered one replaces it and ends the scan.
        if (!base || !known) {
            base = candidate;
        }
        if (!known) {
            break;
        }
    }
    std::fclose(f);
    if (!base) {
        return -1;
    }
    moe_stream_add_mapping((void *) base, (uint64_t) st.st_size);
    if (base_out) {
        *base_out = (void *) base;
    }
    return 0;
}

extern "C" void moe_stream_prepare_model_params(struct llama_model_params * params) {
    if (!params) {
        return;
    }
    params->load_mode       = LLAMA_LOAD_MODE_MMAP;
    params->lazy_mode       = LLAMA_LAZY_MODE_OFF;
    // Extra buffer types may repack expert weights outside the mapping, and the evaluation
    // callback refuses the stream when it meets such a weight.
    params->use_extra_bufts = false;
}

extern "C" int moe_stream_attach_model(const char * path, int enable, uint64_t budget_bytes) {
    const int rc = moe_stream_open(path, enable);
    if (rc != 0) {
        return rc;
    }
    moe_model_layout layout;
    // An unreadable layout is not an error here: the open succeeded, but no range, layer or pool
    // is set up.
    if (!moe_layout_read(path, layout)) {
        return 0;
    }
    // Expert ranges are registered even with enable at 0; layers, pool and pins are not.
    for (const moe_expert_tensor & e : layout.experts) {
        moe_stream_register_range(e.file_offset, e.size);
    }
    if (!enable) {
        return 0;
    }
    for (const moe_layer_triple & t : layout.layers) {
        moe_stream_register_layer(t.offset[0], t.slice[0], t.offset[1], t.slice[1], t.offset[2], t.slice[2]);
    }
    moe_stream_pool_create(layout.largest_slice, budget_bytes);
    if (layout.dense_bytes <= PIN_DENSE_MAX) {
        for (const moe_dense_range & d : layout.dense) {
            moe_stream_pin_range(d.file_offset, d.size);
        }
    }
    return 0;
}
