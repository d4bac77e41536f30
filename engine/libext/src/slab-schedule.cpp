// Planning, reading and publishing a layer's experts in slab memory.

#include "slab-schedule.h"

#include "direct-reader.h"
#include "product-sources.h"
#include "stream-schedule.h"
#include "stream-state.h"
#include "sys-io.h"

#include "ggml.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <vector>

namespace {

// Requests in flight that keep the disk at its rate (measured: 16 of
// 128 KiB reach about the rate of 64); see plan_layer.
constexpr size_t READ_CHAINS = 16;
// Free slabs committed ahead of the growth that will take them.
constexpr int32_t WARM_AHEAD = 4;

uint64_t round_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// The pages the loader's mapping holds of a tensor go back to the kernel:
// its products read slab memory from now on. Under test poison the tensor
// is remapped poisoned instead, so a product that still read it would show.
void release_mapping(expert_tensor_pages & t) {
    stream_state & st = stream();
    if (st.poison >= 0) {
        stream_remap_tensor(t);
        return;
    }
    if (t.page_hi <= t.page_lo) {
        return;
    }
    sys_io_get().madvise_fn(t.view_base + t.page_lo, (size_t) (t.page_hi - t.page_lo), MADV_DONTNEED);
    stream_drop_cached_pages(t);
}

// A slab the budget takes away gives its memory back (the next use commits
// it again).
void release_slab_memory(int32_t slab) {
    static thread_local std::vector<iovec> ranges;
    ranges.clear();
    stream().slab_mem.committed[(size_t) slab] = 0;
    slab_memory_slot_ranges(stream().slab_mem, slab, ranges);
    expert_pages_drop_ranges(ranges);
}

// Growth takes free slabs from the round-robin cursor on (slab-pool.h): the
// next few not committed yet are committed now on the dropper thread, so
// that their first reads find them mapped instead of faulting huge pages in.
void warm_next_slabs() {
    stream_state & st = stream();
    slab_pool & pool = st.pool;
    slab_memory & m = st.slab_mem;
    if (pool.in_use >= pool.active || pool.count <= 0) {
        return;
    }
    st.drop_ranges.clear();
    int32_t ahead = 0;
    for (int32_t k = 0; k < pool.count && ahead < WARM_AHEAD; ++k) {
        const int32_t i = (pool.rr_cursor + k) % pool.count;
        if (pool.slabs[(size_t) i].allocated) {
            continue;
        }
        ahead += 1;
        if (!m.committed[(size_t) i]) {
            m.committed[(size_t) i] = 1;
            slab_memory_slot_ranges(m, i, st.drop_ranges);
        }
    }
    st.dropper.commit(st.drop_ranges);
}

// The file bytes a tensor's reads may touch: its own, widened to pages.
struct file_range {
    uint64_t lo, hi;
};

file_range role_range(const layer_record & l, int role) {
    const int32_t t = stream_tensor_index(l.offset[role]);
    const uint64_t size = t >= 0 ? stream().tensors[(size_t) t].tensor_size : 0;
    return { l.offset[role] / READ_ALIGN * READ_ALIGN, round_up(l.offset[role] + size, READ_ALIGN) };
}

int role_count(const layer_record & l) {
    int n = 0;
    for (int k = 0; k < SLAB_ROLES; ++k) {
        n += l.offset[k] != 0 ? 1 : 0;
    }
    return n;
}

} // namespace

// A failed or short read leaves its slot's bytes unknown: that slab is not
// published (its next use reads it again).
void slab_publish(uint64_t read_ns, bool reads_ran) {
    stream_state & st = stream();
    const plan_timer timer(st.c);
    std::vector<int32_t> failed;
    if (reads_ran) {
        for (size_t k = 0; k < st.reads.size(); ++k) {
            if (st.reads[k].arrived < st.reads[k].wanted) {
                failed.push_back(st.read_slots[k]);
                st.c.read_failures += 1;
            }
        }
    }
    for (const pending_publish & e : st.publish) {
        slab_record & s = st.pool.slabs[(size_t) e.slab];
        if (std::find(failed.begin(), failed.end(), e.slab) != failed.end()) {
            s.loaded = false;
            if (s.allocated) {
                s.allocated = false;
                st.pool.in_use -= 1;
            }
            continue;
        }
        s.touched = true;
        s.loaded  = true;
        expert_hash_insert(st.pool, e.slab);
    }
    st.publish.clear();
    stream_count_batch(read_ns);
}

namespace {

// The reads of every tensor of layer record `l` for `id` into `slot`.
void add_expert_reads(const layer_record & l, int role, uint32_t id, int32_t slot, std::vector<read_entry> & out,
                      std::vector<int32_t> & out_slots) {
    stream_state & st = stream();
    uint8_t * dst = slab_memory_slot(st.slab_mem, role, slot);
    if (st.poison >= 0) {
        std::memset(dst, st.poison, (size_t) st.slab_mem.stride[role]);
    }
    const uint64_t pos = l.offset[role] + l.slice[role] * id;
    const uint64_t start = pos / READ_ALIGN * READ_ALIGN;
    const uint64_t len = round_up(pos - start + l.slice[role], READ_ALIGN);
    const uint64_t wanted = std::min(len, st.file_size - start);
    read_list_add_cut(out, dst, start, len, wanted, st.read_chunk, &out_slots, slot);
}

// Plans layer `layer` for the selected experts `ids` (ascending, distinct):
// hits keep their slabs, misses take one (or a transient slot) and queue the
// reads of every tensor of the layer, `first_role`'s first. Returns the
// reads submitted, or -1 when a miss found no slot at all.
int32_t plan_layer(int32_t layer, int first_role, const ggml_tensor * topk, const int32_t * ids, int32_t n,
                   int64_t n_expert) {
    stream_state & st = stream();
    slab_pool & pool = st.pool;
    slab_layer_pass & p = st.slab_pass;
    const layer_record & l = st.layers[(size_t) layer];
    stream_settle();
    pool.pass += 1;
    st.reads.clear();
    st.read_slots.clear();
    st.publish.clear();
    st.experts_read_batch = 0;
    st.c.pending_bytes = 0;
    st.c.requested += (uint64_t) n;
    {
        // Transient slots the last layer took beyond those kept may still be
        // going back; no read may land in them before.
        const uint64_t t0 = sys_now_ns();
        st.dropper.wait_drops();
        const uint64_t waited = sys_now_ns() - t0;
        st.c.evict_ns += waited;
        st.c.slab_wait_ns += waited;
    }
    if (pool.pass % 48 == 0) {
        slab_pool_budget_update(pool, pool.pass, stream_budget_inputs());
    }
    p.valid = false;
    p.slot_of.assign((size_t) n_expert, -1);
    p.transients = 0;
    p.roles_done = 0;

    const uint64_t key = l.offset[0];
    // Hits first, so that no allocation below evicts an expert this pass uses.
    static thread_local std::vector<uint32_t> scores;
    scores.assign((size_t) n, 0);
    uint64_t hits = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t id = (uint32_t) ids[i];
        scores[(size_t) i] = expert_use_bump(pool, key, id);
        const int32_t hit = expert_hash_find(pool, key, id, l.slice[0]);
        if (hit >= 0) {
            slab_record & s = pool.slabs[(size_t) hit];
            s.touched = true;
            s.score = scores[(size_t) i];
            s.pass_stamp = pool.pass;
            p.slot_of[(size_t) id] = hit;
            hits += 1;
        }
    }
    static thread_local std::vector<uint32_t> missed;
    missed.clear();
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t id = (uint32_t) ids[i];
        if (p.slot_of[(size_t) id] >= 0) {
            continue;
        }
        int32_t slot = expert_slab_alloc(pool, pool.pass, scores[(size_t) i]);
        if (slot >= 0) {
            st.slab_mem.committed[(size_t) slot] = 1; // its read commits what the dropper has not
            slab_record & s = pool.slabs[(size_t) slot];
            s.pass_stamp    = pool.pass;
            s.loaded        = false;
            s.tensor_offset = key;
            s.expert_id     = id;
            s.slice         = l.slice[0];
            s.misalignment  = 0;
            s.holds_pages   = false;
            s.prefetched    = false;
            st.publish.push_back({ slot, key, id, l.slice[0], 0, scores[(size_t) i] });
        } else if (p.transients < st.slab_mem.transient_slots) {
            slot = st.slab_mem.pool_slots + p.transients++;
        } else {
            return -1;
        }
        p.slot_of[(size_t) id] = slot;
        missed.push_back(id);
    }
    const int roles = role_count(l);
    st.c.cache_hits += hits * (uint64_t) roles;
    st.c.cache_misses += (uint64_t) missed.size() * (uint64_t) roles;
    st.c.served += hits;
    st.experts_read_batch = (int32_t) missed.size() * roles;

    // Reads of the first product's tensor first, each tensor's in file order.
    int order[SLAB_ROLES] = { first_role, -1, -1 };
    for (int k = 0, j = 1; k < SLAB_ROLES; ++k) {
        if (k != first_role) {
            order[j++] = k;
        }
    }
    static thread_local std::vector<read_entry> by_role[SLAB_ROLES];
    static thread_local std::vector<int32_t> slots_by_role[SLAB_ROLES];
    for (int k = 0; k < SLAB_ROLES; ++k) {
        by_role[k].clear();
        slots_by_role[k].clear();
        if (l.offset[k] == 0) {
            continue;
        }
        for (uint32_t id : missed) {
            add_expert_reads(l, k, id, p.slot_of[id], by_role[k], slots_by_role[k]);
        }
    }

    // In priority order: the first product's tensor, then the others'.
    static thread_local std::vector<read_entry> ranked;
    static thread_local std::vector<int32_t> ranked_slots;
    ranked.clear();
    ranked_slots.clear();
    for (int k : order) {
        ranked.insert(ranked.end(), by_role[k].begin(), by_role[k].end());
        ranked_slots.insert(ranked_slots.end(), slots_by_role[k].begin(), slots_by_role[k].end());
    }

    const size_t n_ranked = ranked.size();
    if (st.readers.kind() == READ_ENGINE_URING && n_ranked > READ_CHAINS && n_ranked <= RING_DEPTH) {
        // READ_CHAINS chains, request j in chain j mod READ_CHAINS: the
        // first READ_CHAINS requests go to the disk at once, and each one
        // done starts the next of its chain, so the disk keeps that many in
        // flight and the first product's reads arrive first.
        for (size_t c = 0; c < READ_CHAINS; ++c) {
            for (size_t j = c; j < n_ranked; j += READ_CHAINS) {
                read_entry e = ranked[j];
                e.link = j + READ_CHAINS < n_ranked;
                st.reads.push_back(e);
                st.read_slots.push_back(ranked_slots[j]);
            }
        }
    } else {
        st.reads.insert(st.reads.end(), ranked.begin(), ranked.end());
        st.read_slots.insert(st.read_slots.end(), ranked_slots.begin(), ranked_slots.end());
    }
    p.slot_ids = product_slot_ids(layer, topk, p.slot_of.data(), (int32_t) n_expert);
    p.layer = layer;
    p.topk = topk;
    p.valid = true;

    const int32_t n_reads = (int32_t) st.reads.size();
    st.c.requests += (uint64_t) n_reads;
    if (n_reads == 0 || st.skip_reads) {
        slab_publish(0, false);
        stream_note_pool_figures();
        return n_reads;
    }
    stream_reads_begin();
    stream_reads_submit();
    warm_next_slabs();
    return n_reads;
}

} // namespace

bool slab_mode_setup(uint64_t budget_bytes) {
    stream_state & st = stream();
    slab_mode_teardown();
    if (!st.slab_memory_wanted || !st.on || st.layers.empty()) {
        return false;
    }
    uint64_t stride[SLAB_ROLES] = {};
    uint64_t largest = 0;
    int64_t n_expert = 0;
    uint64_t experts = 0; // of all layers: the pool never needs more slabs
    std::vector<tensor_role> roles(st.tensors.size());
    for (size_t i = 0; i < st.layers.size(); ++i) {
        const layer_record & l = st.layers[i];
        for (int k = 0; k < SLAB_ROLES; ++k) {
            if (l.offset[k] == 0) {
                continue;
            }
            const int32_t t = stream_tensor_index(l.offset[k]);
            if (t < 0) {
                return false;
            }
            const expert_tensor_pages & tp = st.tensors[(size_t) t];
            const uint64_t slice = l.slice[k];
            // Every expert of a tensor then starts at the same page offset,
            // which the tensor's weight view starts at.
            if (slice == 0 || slice % READ_ALIGN != 0 || tp.slice != slice || tp.tensor_size % slice != 0 ||
                roles[(size_t) t].layer >= 0) {
                return false;
            }
            stride[k] = std::max(stride[k], slab_memory_stride(slice));
            largest = std::max(largest, slice);
            n_expert = std::max<int64_t>(n_expert, (int64_t) (tp.tensor_size / slice));
            roles[(size_t) t] = { (int32_t) i, k };
        }
        experts += st.tensors[(size_t) stream_tensor_index(l.offset[0])].tensor_size / l.slice[0];
    }
    const uint64_t slab_bytes = stride[0] + stride[1] + stride[2];
    if (budget_bytes < 64 * 1024) {
        budget_bytes = POOL_DEFAULT_BUDGET;
    }
    const uint64_t count = std::min<uint64_t>({ budget_bytes / slab_bytes, experts, (uint64_t) SLAB_COUNT_MAX });
    if (count == 0 || !slab_memory_create(st.slab_mem, stride, (int32_t) count, (int32_t) n_expert, st.poison)) {
        return false;
    }
    slab_pool_create_sized(st.pool, slab_bytes, largest, count, stream_budget_inputs());
    st.pool.release_memory = release_slab_memory;
    for (size_t t = 0; t < roles.size(); ++t) {
        if (roles[t].layer >= 0) {
            release_mapping(st.tensors[t]);
        }
    }
    st.roles = std::move(roles);
    st.slab_pass = slab_layer_pass{};
    st.slab_mode = true;
    return true;
}

void slab_mode_teardown() {
    stream_state & st = stream();
    if (st.slab_mode) {
        stream_settle();
        slab_release_transients(0);
        st.dropper.wait();
    }
    slab_memory_free(st.slab_mem);
    st.slab_mode = false;
    st.roles.clear();
    st.slab_pass = slab_layer_pass{};
    st.read_slots.clear();
    st.pool.release_memory = nullptr;
}

int32_t slab_schedule(ggml_tensor * node, int32_t tensor, const ggml_tensor * topk) {
    stream_state & st = stream();
    if (tensor < 0 || (size_t) tensor >= st.roles.size() || st.roles[(size_t) tensor].layer < 0) {
        return -1;
    }
    const tensor_role tr = st.roles[(size_t) tensor];
    const layer_record & l = st.layers[(size_t) tr.layer];
    ggml_tensor * weight = node->src[0];
    slab_layer_pass & p = st.slab_pass;
    int32_t n_reads = 0;
    {
        const plan_timer timer(st.c);
        if (p.valid && p.layer == tr.layer && p.topk == topk) {
            // Planned by the layer's first product; maybe still arriving.
            st.c.requested += (uint64_t) st.ids.size();
            st.c.served += (uint64_t) st.ids.size();
        } else {
            n_reads = plan_layer(tr.layer, tr.role, topk, st.ids.data(), (int32_t) st.ids.size(), weight->ne[2]);
            if (n_reads < 0) {
                return -1;
            }
        }
        const uint64_t first = l.offset[tr.role] % READ_ALIGN; // every expert's offset into its page
        ggml_tensor * view = product_weight_view(tr.layer, tr.role, weight,
                                                 slab_memory_slot(st.slab_mem, tr.role, 0) + first,
                                                 slab_memory_slots(st.slab_mem), st.slab_mem.stride[tr.role]);
        product_sources_install(node, view, (ggml_tensor *) p.slot_ids);
        p.roles_done |= 1u << tr.role;
    }
    const file_range r = role_range(l, tr.role);
    st.c.wait_ns += st.readers.wait_range(r.lo, r.hi);
    return n_reads;
}

bool slab_later_reads_pending() {
    stream_state & st = stream();
    const slab_layer_pass & p = st.slab_pass;
    if (!st.reads_in_flight || !p.valid) {
        return false;
    }
    const layer_record & l = st.layers[(size_t) p.layer];
    for (int k = 0; k < SLAB_ROLES; ++k) {
        if (l.offset[k] == 0 || (p.roles_done & (1u << k))) {
            continue;
        }
        const file_range r = role_range(l, k);
        if (st.readers.range_pending(r.lo, r.hi)) {
            return true;
        }
    }
    return false;
}

void slab_layer_boundary() {
    stream_state & st = stream();
    stream_settle();
    slab_release_transients(st.experts_per_token);
    st.slab_pass.valid = false;
    st.pool.guard_pass = st.pool.pass + 1;
}

void slab_release_transients(int32_t keep) {
    stream_state & st = stream();
    slab_layer_pass & p = st.slab_pass;
    slab_memory & m = st.slab_mem;
    const int32_t taken = std::max(p.transients, m.transients_kept);
    keep = std::clamp(keep, 0, m.transient_slots);
    p.transients = 0;
    if (taken <= keep) {
        m.transients_kept = taken;
        return;
    }
    const uint64_t t0 = sys_now_ns();
    st.drop_ranges.clear();
    for (int32_t k = keep; k < taken; ++k) {
        slab_memory_slot_ranges(m, m.pool_slots + k, st.drop_ranges);
    }
    m.transients_kept = keep;
    st.dropper.post(st.drop_ranges);
    st.c.evict_ns += sys_now_ns() - t0;
}
