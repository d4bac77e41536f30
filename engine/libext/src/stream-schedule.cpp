// Scheduling the reads of one expert product, with the sibling tensors of
// its layer, and publishing them to the slab pool.

#include "stream-schedule.h"

#include "direct-reader.h"
#include "handle-table.h"
#include "slab-schedule.h"
#include "stream-state.h"
#include "sys-io.h"

#include <algorithm>
#include <fcntl.h>

namespace {

constexpr uint64_t BATCH_BYTES = 68ull << 20; // what one pass may plan

uint64_t padded_size(uint64_t slice) { return (slice + SLAB_PAD + SLAB_ROUND - 1) / SLAB_ROUND * SLAB_ROUND; }

bool ensure_remapped(expert_tensor_pages & t) { return t.remapped || stream_remap_tensor(t); }

// The pass's evictions wait until its reads are submitted (see
// expert_pages_defer_drops), and are then made by the dropper thread while
// the products compute; the pages they free stay resident a little longer,
// at most a pass's worth and the experts the last layer held outside the pool.
struct deferred_evictions {
    stream_counters & c;
    explicit deferred_evictions(stream_counters & counters) : c(counters) {
        // The last pass's drops must be done before a read may land in
        // pages they give back.
        const uint64_t t0 = sys_now_ns();
        stream().dropper.wait();
        c.evict_ns += sys_now_ns() - t0;
        expert_pages_defer_drops(true);
    }
    deferred_evictions(const deferred_evictions &) = delete;
    deferred_evictions & operator=(const deferred_evictions &) = delete;
    // Before the reads are submitted: the pages freed so far go under them.
    void move_spares() {
        const uint64_t t0 = sys_now_ns();
        page_move_tally tally;
        expert_pages_move_spares(tally);
        const uint64_t dt = sys_now_ns() - t0;
        c.evict_ns += dt;
        c.move_ns += dt;
        c.moved_bytes += tally.bytes;
        c.move_calls += tally.calls;
    }
    void flush() {
        const uint64_t t0 = sys_now_ns();
        stream_state & st = stream();
        expert_pages_take_drops(st.drop_ranges);
        st.dropper.post(st.drop_ranges);
        c.evict_ns += sys_now_ns() - t0;
    }
    ~deferred_evictions() { flush(); }
};

struct pass_tally {
    uint64_t hits = 0;
    uint64_t misses = 0;
};

// One expert of one tensor: a hit touches its slab; a miss claims its pages,
// takes a slab when it may, and queues the read of the pages not yet resident.
void plan_expert(int32_t tensor, uint32_t id, bool slab_ok, pass_tally & tally) {
    stream_state & st = stream();
    slab_pool & pool = st.pool;
    expert_tensor_pages & t = st.tensors[(size_t) tensor];
    const uint32_t score = expert_use_bump(pool, t.tensor_offset, id);
    const int32_t hit = expert_hash_find(pool, t.tensor_offset, id, t.slice);
    if (hit >= 0) {
        slab_record & s = pool.slabs[(size_t) hit];
        s.touched = true;
        s.score = score;
        s.pass_stamp = pool.pass;
        tally.hits += 1;
        if (s.prefetched) {
            s.prefetched = false;
            st.c.prefetch_hits += 1;
        }
        return;
    }
    tally.misses += 1;
    st.experts_read_batch += 1;
    for (transient_expert & e : st.ahead_live) {
        if (e.tensor == tensor && e.expert_id == id && !e.used) {
            e.used = true; // its pages are held and read: the claim below reads nothing
            st.c.prefetch_hits += 1;
        }
    }
    const page_span span = expert_pages_claim(t, id);
    const uint64_t pos = t.tensor_offset + t.slice * id;
    int32_t slab = -1;
    if (slab_ok && pool.count > 0 && t.slice <= pool.largest_slice) {
        slab = expert_slab_alloc(pool, pool.pass, score);
    }
    if (slab >= 0) {
        slab_record & s = pool.slabs[(size_t) slab];
        s.pass_stamp    = pool.pass;
        s.loaded        = false;
        s.tensor_offset = t.tensor_offset;
        s.expert_id     = id;
        s.slice         = t.slice;
        s.misalignment  = pos % READ_ALIGN;
        s.holds_pages   = true;
        s.prefetched    = false;
        st.publish.push_back({ slab, t.tensor_offset, id, t.slice, s.misalignment, score });
    } else {
        st.transients.push_back({ tensor, id });
    }
    if (span.len > 0) {
        read_list_add(st.reads, t.view_base + span.file_offset, span.file_offset, span.len, span.len, st.file_size);
    }
}

// An expert of the next layer read ahead: it takes a free slab without
// counting as a use, and is published with the pass. The previous step's
// experts are read only when a slab is free; the router look-ahead's guess
// is for the very next layer, so without a free slab it is read all the
// same and held, outside the pool, until that layer has run.
void plan_prefetch(int32_t tensor, uint32_t id) {
    stream_state & st = stream();
    slab_pool & pool = st.pool;
    expert_tensor_pages & t = st.tensors[(size_t) tensor];
    if (!t.remapped || t.slice == 0 || t.slice > pool.largest_slice || pool.count == 0 ||
        expert_hash_find(pool, t.tensor_offset, id, t.slice) >= 0) {
        return;
    }
    for (const pending_publish & e : st.publish) {
        if (e.tensor_offset == t.tensor_offset && e.expert_id == id) {
            return; // already read in this pass
        }
    }
    const int32_t slab = expert_slab_alloc(pool, pool.pass, 0);
    if (slab < 0 && st.prefetch_mode != 2) {
        return;
    }
    const page_span span = expert_pages_claim(t, id);
    st.c.prefetch_reads += 1;
    if (span.len > 0) {
        read_list_add(st.reads, t.view_base + span.file_offset, span.file_offset, span.len, span.len, st.file_size);
        st.c.prefetch_bytes += span.len;
    }
    if (slab < 0) {
        st.ahead_pending.push_back({ tensor, id });
        return;
    }
    const uint64_t pos = t.tensor_offset + t.slice * id;
    slab_record & s = pool.slabs[(size_t) slab];
    s.pass_stamp    = pool.pass;
    s.loaded        = false;
    s.tensor_offset = t.tensor_offset;
    s.expert_id     = id;
    s.slice         = t.slice;
    s.misalignment  = pos % READ_ALIGN;
    s.holds_pages   = true;
    s.prefetched    = true;
    st.publish.push_back({ slab, t.tensor_offset, id, t.slice, s.misalignment, 0 });
}

// The layer that follows the one whose tensors start at `offset`.
int32_t next_layer(uint64_t offset) {
    const auto & ls = stream().layers;
    for (size_t i = 0; i + 1 < ls.size(); ++i) {
        if (ls[i].offset[0] == offset) {
            return (int32_t) i + 1;
        }
    }
    return -1;
}

int32_t layer_of(uint64_t offset) {
    const auto & ls = stream().layers;
    for (size_t i = 0; i < ls.size(); ++i) {
        if (ls[i].offset[0] == offset) {
            return (int32_t) i;
        }
    }
    return -1;
}

// Reads the experts the previous token chose in the next layer, behind this
// pass's own reads: they arrive while this layer computes.
void plan_next_layer(uint64_t offset, const int32_t * ids, int32_t n) {
    stream_state & st = stream();
    const int32_t here = layer_of(offset);
    if (here < 0) {
        return;
    }
    if (st.last_ids.size() < st.layers.size()) {
        st.last_ids.resize(st.layers.size());
    }
    st.last_ids[(size_t) here].assign(ids, ids + n);
    const int32_t next = next_layer(offset);
    if (st.prefetch_mode == 0 || next < 0) {
        return;
    }
    const std::vector<int32_t> & ahead = st.prefetch_mode == 2 ? st.lookahead_ids : st.last_ids[(size_t) next];
    const layer_record & r = st.layers[(size_t) next];
    for (int k = 0; k < 3; ++k) {
        const int32_t tensor = r.offset[k] ? stream_tensor_index(r.offset[k]) : -1;
        if (tensor < 0 || !ensure_remapped(st.tensors[(size_t) tensor])) {
            continue;
        }
        if (st.tensors[(size_t) tensor].slice == 0) {
            st.tensors[(size_t) tensor].slice = r.slice[k];
        }
        for (int32_t id : ahead) {
            plan_prefetch(tensor, (uint32_t) id);
        }
    }
}

// The layer record that names this tensor first or second, and its siblings.
int sibling_tensors(uint64_t offset, uint64_t (&offs)[2], uint64_t (&slices)[2]) {
    for (const layer_record & r : stream().layers) {
        const bool three = r.offset[2] != 0 && r.slice[2] != 0;
        if (three && r.offset[0] == offset) {
            offs[0] = r.offset[1]; slices[0] = r.slice[1];
            offs[1] = r.offset[2]; slices[1] = r.slice[2];
            return 2;
        }
        if (three && r.offset[1] == offset) {
            offs[0] = r.offset[0]; slices[0] = r.slice[0];
            offs[1] = r.offset[2]; slices[1] = r.slice[2];
            return 2;
        }
        if (three && r.offset[2] == offset) {
            return 0;
        }
        if (!three && r.offset[0] == offset && r.offset[1] != 0 && r.slice[1] != 0) {
            offs[0] = r.offset[1]; slices[0] = r.slice[1];
            return 1;
        }
        if (!three && r.offset[1] == offset) {
            return 0;
        }
    }
    return 0;
}

bool plan_sibling(sibling_plan & plan, uint64_t offset, uint64_t slice, const int32_t * ids, int32_t n,
                  pass_tally & tally) {
    if ((uint64_t) n * padded_size(slice) > BATCH_BYTES) {
        return false;
    }
    const int32_t tensor = stream_tensor_index(offset);
    if (tensor < 0 || stream().tensors[(size_t) tensor].slice != slice ||
        !ensure_remapped(stream().tensors[(size_t) tensor])) {
        return false;
    }
    plan.valid = true;
    plan.tensor_offset = offset;
    plan.slice = slice;
    plan.count = n;
    for (int32_t i = 0; i < n; ++i) {
        plan.ids[i] = ids[i];
        plan_expert(tensor, (uint32_t) ids[i], true, tally);
    }
    return true;
}

bool plan_matches(const sibling_plan & p, uint64_t offset, uint64_t slice, const int32_t * ids, int32_t n) {
    return p.valid && p.tensor_offset == offset && p.slice == slice && p.count == n &&
           std::equal(ids, ids + n, p.ids);
}

bool overlaps(uint64_t a_lo, uint64_t a_hi, uint64_t b_lo, uint64_t b_hi) { return a_lo < b_hi && b_lo < a_hi; }

// A read that failed or came back short on both handles leaves its pages
// unfilled. Every expert of the pass that needs one of them must not be
// published (a later hit would compute on those pages): its pages are
// released so that the next use reads them again, and its slab is freed.
// The sibling plans of the pass are dropped for the same reason.
void drop_failed_reads() {
    stream_state & st = stream();
    std::vector<std::pair<uint64_t, uint64_t>> failed;
    for (const read_entry & r : st.reads) {
        if (r.arrived < r.wanted) {
            failed.emplace_back(r.offset, r.offset + r.wanted);
        }
    }
    if (failed.empty()) {
        return;
    }
    st.c.read_failures += failed.size();
    for (sibling_plan & p : st.plans) {
        p.valid = false;
    }
    auto needs_failed_page = [&](uint64_t tensor_offset, uint32_t id, uint64_t slice) {
        const uint64_t lo = (tensor_offset + slice * id) / READ_ALIGN * READ_ALIGN;
        const uint64_t hi = tensor_offset + slice * (id + 1);
        return std::any_of(failed.begin(), failed.end(),
                           [&](const auto & f) { return overlaps(lo, hi, f.first, f.second); });
    };
    auto kept = std::remove_if(st.publish.begin(), st.publish.end(), [&](const pending_publish & e) {
        if (!needs_failed_page(e.tensor_offset, e.expert_id, e.slice)) {
            return false;
        }
        const int32_t t = stream_tensor_index(e.tensor_offset);
        if (t >= 0) {
            expert_pages_release(st.tensors[(size_t) t], e.expert_id, st.poison);
        }
        slab_record & s = st.pool.slabs[(size_t) e.slab];
        s.holds_pages = false;
        s.loaded      = false;
        if (s.allocated) {
            s.allocated = false;
            st.pool.in_use -= 1;
        }
        return true;
    });
    st.publish.erase(kept, st.publish.end());
    auto kept_ahead = std::remove_if(st.ahead_pending.begin(), st.ahead_pending.end(), [&](const transient_expert & e) {
        expert_tensor_pages & t = st.tensors[(size_t) e.tensor];
        if (!needs_failed_page(t.tensor_offset, e.expert_id, t.slice)) {
            return false;
        }
        expert_pages_release(t, e.expert_id, st.poison);
        return true;
    });
    st.ahead_pending.erase(kept_ahead, st.ahead_pending.end());
}

void publish(uint64_t read_ns, bool reads_ran) {
    stream_state & st = stream();
    const plan_timer timer(st.c);
    if (reads_ran) {
        drop_failed_reads();
    }
    for (const pending_publish & e : st.publish) {
        slab_record & s = st.pool.slabs[(size_t) e.slab];
        s.tensor_offset = e.tensor_offset;
        s.expert_id     = e.expert_id;
        s.slice         = e.slice;
        s.misalignment  = e.misalignment;
        s.score         = e.score;
        s.touched       = !s.prefetched;
        s.loaded        = true;
        expert_hash_insert(st.pool, e.slab);
    }
    st.publish.clear();
    stream_count_batch(read_ns);
}

uint64_t tensor_end(const expert_tensor_pages & t) { return t.tensor_offset + t.tensor_size; }

} // namespace

void stream_drop_cached_pages(const expert_tensor_pages & t) {
    const int fd = handle_table_fd(stream().buffered_a);
    if (fd >= 0) {
        posix_fadvise(fd, (off_t) t.page_lo, (off_t) (t.page_hi - t.page_lo), POSIX_FADV_DONTNEED);
    }
}

bool stream_remap_tensor(expert_tensor_pages & t) {
    if (!expert_pages_remap(t, stream().poison)) {
        return false;
    }
    stream_drop_cached_pages(t);
    return true;
}

void stream_reads_begin() {
    stream_state & st = stream();
    st.reads_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    st.reads_in_flight = true;
    st.c.read_passes += 1;
}

void stream_reads_submit() {
    // Issuing the reads (with the ring, the kernel pins their pages here) is
    // time spent on them, as is the wait.
    stream_state & st = stream();
    const uint64_t t0 = sys_now_ns();
    st.readers.submit(st.reads);
    st.c.wait_ns += sys_now_ns() - t0;
}

void stream_count_batch(uint64_t read_ns) {
    stream_state & st = stream();
    st.c.read_batches += 1;
    const uint64_t bytes = st.c.pending_bytes.exchange(0);
    if (bytes != 0 && st.experts_read_batch > 0) {
        st.c.bytes_read += bytes;
        st.c.read_ns += read_ns;
        st.c.experts_read += (uint64_t) st.experts_read_batch;
        if (read_ns != 0) {
            st.c.last_kib_s = (uint64_t) (((double) bytes / 1024.0) / ((double) read_ns * 1e-9));
        }
    }
}

void stream_settle() {
    stream_state & st = stream();
    if (!st.reads_in_flight) {
        return;
    }
    st.reads_in_flight = false;
    uint64_t blocked = 0;
    st.c.pending_bytes += st.readers.wait_all(&blocked);
    st.c.wait_ns += blocked;
    const uint64_t read_ns = std::max<uint64_t>(st.readers.last_busy_ns(), 1);
    if (st.slab_mode) {
        slab_publish(read_ns, true);
    } else {
        publish(read_ns, true);
    }
    stream_note_pool_figures();
}

int32_t stream_tensor_index(uint64_t file_offset) {
    const auto & ts = stream().tensors;
    for (size_t i = 0; i < ts.size(); ++i) {
        if (ts[i].tensor_offset == file_offset) {
            return (int32_t) i;
        }
    }
    return -1;
}

void stream_note_pool_figures() {
    stream_state & st = stream();
    const bool live = st.pool.count > 0;
    st.slabs_in_use.store(live ? st.pool.in_use : 0, std::memory_order_relaxed);
    st.slab_bytes.store(live ? st.pool.slab_size : 0, std::memory_order_relaxed);
}

void stream_drop_plans() {
    stream_state & st = stream();
    stream_settle();
    st.prefetch.wait_idle(nullptr, nullptr);
    for (sibling_plan & p : st.plans) {
        p.valid = false;
    }
}

namespace {

void release_experts(std::vector<transient_expert> & experts, bool read_ahead) {
    stream_state & st = stream();
    for (const transient_expert & e : experts) {
        expert_pages_release(st.tensors[(size_t) e.tensor], e.expert_id, st.poison);
        if (read_ahead && !e.used) {
            st.c.prefetch_unused += 1;
        }
    }
    experts.clear();
}

// Everything held outside the pool for layers that have run, timed as
// eviction; with `pending`, also what was read ahead for the next layer.
void release_held(bool pending) {
    stream_state & st = stream();
    const uint64_t t0 = sys_now_ns();
    const bool any = !st.transients.empty() || !st.ahead_live.empty() || (pending && !st.ahead_pending.empty());
    release_experts(st.transients, false);
    release_experts(st.ahead_live, true);
    if (pending) {
        release_experts(st.ahead_pending, true);
    }
    if (any) {
        st.c.evict_ns += sys_now_ns() - t0;
    }
}

} // namespace

void stream_release_transients() {
    if (stream().slab_mode) {
        slab_release_transients(0);
    }
    release_held(true);
}

void stream_finish_evictions() {
    stream_state & st = stream();
    const uint64_t t0 = sys_now_ns();
    st.dropper.wait();
    expert_pages_flush_drops();
    st.c.evict_ns += sys_now_ns() - t0;
}

void stream_restore_all() {
    stream_state & st = stream();
    stream_finish_evictions(); // no drop may land in pages put back on the file
    const int fd = handle_table_fd(st.buffered_a);
    int own = -1; // a fresh handle of the file when the buffered one is gone or failed
    for (expert_tensor_pages & t : st.tensors) {
        if (!t.remapped || (fd >= 0 && expert_pages_restore(t, fd))) {
            continue;
        }
        if (own < 0 && !st.path.empty()) {
            own = sys_io_get().open_fn(st.path.c_str(), O_RDONLY);
        }
        if (own >= 0) {
            expert_pages_restore(t, own);
        }
    }
    if (own >= 0) {
        sys_io_get().close_fn(own);
    }
}

void stream_layer_boundary() {
    stream_state & st = stream();
    if (st.slab_mode) {
        slab_layer_boundary();
        return;
    }
    stream_settle();
    // The last layer's products have run: its transients go, and so do the
    // experts read ahead for it; those read ahead for the next layer wait.
    // Their pages go back with the next pass's evictions, off the decode
    // thread.
    expert_pages_defer_drops(true);
    release_held(false);
    st.ahead_live.swap(st.ahead_pending);
    st.pool.guard_pass = st.pool.pass + 1;
}

bool stream_later_reads_pending() {
    stream_state & st = stream();
    if (!st.reads_in_flight) {
        return false;
    }
    for (const sibling_plan & p : st.plans) {
        const int32_t t = p.valid ? stream_tensor_index(p.tensor_offset) : -1;
        if (t >= 0 && st.readers.range_pending(p.tensor_offset, tensor_end(st.tensors[(size_t) t]))) {
            return true;
        }
    }
    return false;
}

bool stream_check(const void * data, int64_t count, uint64_t stride, int32_t * tensor_out) {
    stream_state & st = stream();
    if (!st.on || st.refused || !data || count < 2 || stride == 0) {
        return false;
    }
    const uint8_t * d = (const uint8_t *) data;
    const stream_mapping * m = nullptr;
    for (const stream_mapping & v : st.mappings) {
        if (d >= v.base && d + (uint64_t) count * stride <= v.end) {
            m = &v;
            break;
        }
    }
    if (!m) {
        return false;
    }
    const uint64_t offset = m->file_offset + (uint64_t) (d - m->base);
    const int32_t tensor = stream_tensor_index(offset);
    if (tensor < 0) {
        return false;
    }
    expert_tensor_pages & t = st.tensors[(size_t) tensor];
    if (t.slice == 0) {
        t.slice = stride;
    }
    const uint64_t padded = padded_size(stride);
    if (t.slice != stride || (uint64_t) count * stride > t.tensor_size || BATCH_BYTES / padded < 1) {
        return false;
    }
    st.padded = padded;
    *tensor_out = tensor;
    return true;
}

int32_t stream_schedule(int32_t tensor, const int32_t * ids, int32_t n) {
    stream_state & st = stream();
    slab_pool & pool = st.pool;
    expert_tensor_pages & t = st.tensors[(size_t) tensor];
    const plan_timer timer(st.c);
    for (sibling_plan & p : st.plans) {
        if (plan_matches(p, t.tensor_offset, t.slice, ids, n)) {
            // Read in the first tensor's pass, and maybe still arriving.
            pool.pass += 1;
            p.valid = false;
            st.c.requested += (uint64_t) n;
            st.c.served += (uint64_t) n;
            st.c.wait_ns += st.readers.wait_range(t.tensor_offset, tensor_end(t));
            return 0;
        }
    }
    stream_settle();
    pool.pass += 1;
    st.reads.clear();
    st.publish.clear();
    st.experts_read_batch = 0;
    st.c.pending_bytes = 0;
    st.c.requested += (uint64_t) n;
    stream_drop_plans();
    deferred_evictions evictions(st.c);
    if (pool.pass % 48 == 0) {
        slab_pool_budget_update(pool, pool.pass, stream_budget_inputs());
    }
    if (!ensure_remapped(t)) {
        return -1;
    }

    pass_tally tally;
    const bool small = n <= SIBLING_PLAN_MAX;
    for (int32_t i = 0; i < n; ++i) {
        plan_expert(tensor, (uint32_t) ids[i], small, tally);
    }
    const uint64_t hits_first = tally.hits;

    bool first_sibling = false;
    uint64_t sib_offs[2] = {}, sib_slices[2] = {};
    const int n_sib = small ? sibling_tensors(t.tensor_offset, sib_offs, sib_slices) : 0;
    if (n_sib >= 1) {
        first_sibling = plan_sibling(st.plans[0], sib_offs[0], sib_slices[0], ids, n, tally);
        if (first_sibling && n_sib == 2) {
            plan_sibling(st.plans[1], sib_offs[1], sib_slices[1], ids, n, tally);
        }
    }
    st.c.cache_hits += tally.hits;
    st.c.cache_misses += tally.misses;
    st.c.served += first_sibling ? (uint64_t) n : hits_first;

    if (small && first_sibling) {
        plan_next_layer(t.tensor_offset, ids, n);
    }
    read_list_coalesce(st.reads);
    const int32_t n_reads = (int32_t) st.reads.size();
    st.c.requests += (uint64_t) n_reads;

    if (n_reads == 0 || st.skip_reads) {
        publish(0, false);
        stream_note_pool_figures();
        return n_reads;
    }
    // The siblings' reads stay in flight while this tensor's product runs;
    // they are waited for by their own products and published at the next
    // layer (or whatever needs the pool settled first).
    stream_reads_begin();
    evictions.move_spares();
    stream_reads_submit();
    evictions.flush();
    st.c.wait_ns += st.readers.wait_range(t.tensor_offset, tensor_end(t));
    if (!first_sibling) {
        stream_settle();
    }
    return n_reads;
}
