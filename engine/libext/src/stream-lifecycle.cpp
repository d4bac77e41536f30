// Open, registration, per-turn reset, clear, close and statistics.

#include "moe-stream.h"

#include "direct-reader.h"
#include "handle-table.h"
#include "router-lookahead.h"
#include "slab-schedule.h"
#include "stream-schedule.h"
#include "stream-state.h"
#include "sys-io.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <fcntl.h>

// A negative slot means no handle, the value the openers report on failure, so every slot starts
// at -1. The reserves let the per-pass lists reach 4096 entries without reallocating.
stream_state::stream_state() {
    std::fill(std::begin(reader_slots), std::end(reader_slots), -1);
    std::fill(std::begin(prefetch_slots), std::end(prefetch_slots), -1);
    reads.reserve(4096);
    publish.reserve(4096);
    transients.reserve(4096);
    ids.reserve(4096);
}

// The threads stop and join first: they wait on the pools' condition
// variables and read into the state's list. The mapping is left as it is:
// the model may be gone already, and its addresses reused.
stream_state::~stream_state() {
    prefetch.stop();
    readers.stop();
    dropper.stop();
    for (int32_t s : reader_slots) {
        handle_table_close(s);
    }
    for (int32_t s : prefetch_slots) {
        handle_table_close(s);
    }
    handle_table_close(buffered_a);
    handle_table_close(buffered_b);
}

// The one state is built on the first call and destroyed at process exit, when the destructor
// above joins the threads.
stream_state & stream() {
    static stream_state s;
    return s;
}

// What the pool's budget code works from. The result points at the live probe list instead of
// copying it, so ranges pinned later are seen through it.
budget_inputs stream_budget_inputs() {
    const stream_state & st = stream();
    budget_inputs in;
    in.probe_pages = &st.probes;
    // A slab holds one layer's expert in slab memory, one tensor's otherwise.
    int64_t per_expert = 0;
    for (const layer_record & l : st.layers) {
        // With 48 layers of three tensors and 8 experts per token, slab memory needs 48 * 8 = 384
        // slabs for one step, the other mode 48 * 3 * 8 = 1152.
        per_expert += st.slab_mode ? 1 : (l.offset[0] != 0) + (l.offset[1] != 0) + (l.offset[2] != 0);
    }
    // The product is taken in 64 bits and capped before the cast, so it always fits. While
    // experts_per_token is 0 the result is 0, which the budget takes as unknown.
    in.working_set = (int32_t) std::min<int64_t>(per_expert * st.experts_per_token, SLAB_COUNT_MAX);
    return in;
}

// Guards mapped_views(). Hold it for as long as a pointer or iterator into that list is in use.
std::mutex & mapped_views_mutex() {
    static std::mutex m;
    return m;
}

// Views the loader has announced. The list is apart from the stream state because views are added
// before a stream opens, and closing the stream leaves them listed.
std::vector<mapped_view> & mapped_views() {
    static std::vector<mapped_view> v;
    return v;
}

namespace {

// The whole range must lie in one mapping: in one that covers file bytes 0 to 1000, offset 900
// with size 100 is found and size 101 gives null. The pointer goes stale once the mappings list
// changes.
const stream_mapping * mapping_containing(uint64_t offset, uint64_t size) {
    for (const stream_mapping & m : stream().mappings) {
        if (m.file_offset <= offset && offset + size <= m.file_offset + (uint64_t) (m.end - m.base)) {
            return &m;
        }
    }
    return nullptr;
}

// Runs at each new turn and at close, so the figures are per turn. A counter left out of this list
// would carry over from turn to turn.
void reset_counters() {
    stream_counters & c = stream().c;
    for (std::atomic<uint64_t> * v : { &c.pending_bytes, &c.bytes_read, &c.read_ns, &c.plan_ns, &c.experts_read,
                                       &c.read_batches, &c.cache_hits, &c.cache_misses, &c.served, &c.requested,
                                       &c.last_kib_s, &c.read_failures, &c.wait_ns, &c.evict_ns, &c.requests,
                                       &c.prefetch_reads, &c.prefetch_hits, &c.prefetch_bytes, &c.prefetch_unused,
                                       &c.hook_ns, &c.stops, &c.moved_bytes, &c.move_ns, &c.move_calls,
                                       &c.read_passes, &c.product_ns, &c.router_ns, &c.slab_wait_ns }) {
        v->store(0);
    }
}

// The pages of an evicted slab's expert go back to the kernel, unless a
// neighbour still needs a shared boundary page.
void release_slab_pages(slab_record & s) {
    // Installed as the pool's release_pages callback, so it runs inside the pool's evictions. A
    // slab whose offset matches no registered tensor has no pages released, but its prefetch mark
    // is still settled.
    stream_state & st = stream();
    const int32_t t = stream_tensor_index(s.tensor_offset);
    if (t >= 0) {
        const uint64_t t0 = sys_now_ns();
        expert_pages_release(st.tensors[(size_t) t], s.expert_id, st.poison);
        st.c.evict_ns += sys_now_ns() - t0;
    }
    // The mark still being set means that the expert was read ahead and evicted before use. It is
    // cleared below so that one prefetch counts as unused once.
    if (s.prefetched) {
        st.c.prefetch_unused += 1;
    }
    s.prefetched = false;
}

void fill_stats(moe_stream_stats * out, bool working_set) {
    if (!out) {
        return;
    }
    stream_state & st = stream();
    std::memset(out, 0, sizeof(*out));
    // A stream that refused the model serves nothing, whatever its handles passed.
    out->active         = (st.on && st.all_passed && !st.refused) ? 1u : 0u;
    out->handles_passed = st.handles_passed;
    out->bytes_read     = st.c.bytes_read.load();
    out->experts_read   = st.c.experts_read.load();
    out->read_batches   = st.c.read_batches.load();
    out->cache_hits     = st.c.cache_hits.load();
    out->cache_misses   = st.c.cache_misses.load();
    const uint64_t served = st.c.served.load(), requested = st.c.requested.load();
    // The minimum keeps the figure at 100 or below, and no requests give 0 instead of a division
    // by zero. 30 served of 40 requested is 75.
    out->percent_served = requested ? (double) std::min(served, requested) * 100.0 / (double) requested : 0.0;
    // These two figures are atomics kept beside the pool, so a thread that is not decoding can
    // read them without touching the pool itself. 512 slabs of 4 MiB give 2048, reported as 2252
    // with the constant below.
    const double pool = (double) st.slabs_in_use.load(std::memory_order_relaxed) *
                        (double) st.slab_bytes.load(std::memory_order_relaxed) / 1048576.0;
    out->pool_mib         = pool + 204.0;
    out->last_batch_mib_s = (double) st.c.last_kib_s.load() / 1024.0;
    const uint64_t ns = st.c.read_ns.load();
    // 1048576000 bytes in 500000000 ns is 1000 MiB in half a second, so 2000 MiB/s.
    out->avg_read_mib_s = ns ? ((double) out->bytes_read / 1048576.0) / ((double) ns * 1e-9) : 0.0;
    uint64_t rss = 0;
    // Asked of the system only when the caller wants it. On failure the field keeps the 0 from the
    // memset.
    if (working_set && sys_io_get().working_set_fn(&rss) == 0) {
        out->working_set_mib = (double) rss / 1048576.0;
    }
}

} // namespace

static_assert(sizeof(moe_stream_stats) == 96, "the statistics record is 96 bytes");

extern "C" {

void moe_stream_set_loading(int flag) { stream().loading = flag != 0; }
int  moe_stream_is_loading(void) { return stream().loading ? 1 : 0; }

// A base already listed gets a new end and keeps its place in the list, so one address never has
// two entries.
void moe_stream_add_mapping(void * base, uint64_t size) {
    if (!base || size == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(mapped_views_mutex());
    uint8_t * b = (uint8_t *) base;
    for (mapped_view & v : mapped_views()) {
        if (v.base == b) {
            v.end = b + size;
            return;
        }
    }
    mapped_views().push_back({ b, b + size });
}

// Views are matched by base address alone; the size only serves to reject empty calls.
void moe_stream_remove_mapping(void * base, uint64_t size) {
    if (!base || size == 0) {
        return;
    }
    // The loader is about to unmap this view: a stream still bound to it
    // must let go of it first (its remapped pages go with the unmap).
    for (const stream_mapping & m : stream().mappings) {
        if (m.base == (uint8_t *) base) {
            moe_stream_close();
            // Closing cleared the mappings this loop walks, so it must not take another step.
            break;
        }
    }
    std::lock_guard<std::mutex> lock(mapped_views_mutex());
    auto & v = mapped_views();
    v.erase(std::remove_if(v.begin(), v.end(), [&](const mapped_view & e) { return e.base == (uint8_t *) base; }),
            v.end());
}

// Returns 0 on success, -1 without a path, -2 when the file cannot be opened or sized or is empty,
// -4 without a mapped view, and -6, -7 or -8 when a buffered, reader or prefetch handle fails. Any
// stream already open is closed first, even if this call then fails.
int moe_stream_open(const char * path, int enable) {
    moe_stream_close();
    stream_state & st = stream();
    if (!path || !*path) {
        return -1;
    }
    const sys_io & io = sys_io_get();
    uint64_t size = 0;
    const int fd = io.open_fn(path, O_RDONLY);
    if (fd < 0) {
        return -2;
    }
    const int rc = io.fstat_size_fn(fd, &size);
    io.close_fn(fd);
    if (rc != 0 || size == 0) {
        return -2;
    }
    st.file_size = size;
    st.path = path;

    {
        std::lock_guard<std::mutex> lock(mapped_views_mutex());
        const auto & views = mapped_views();
        const mapped_view * pick = nullptr;
        // The newest view exactly as long as the file wins; failing that, the newest of any
        // length. With views of 3000, 5000 and 2000 bytes added in that order, a 5000-byte file
        // takes the second and a 6000-byte file the third.
        for (auto it = views.rbegin(); it != views.rend(); ++it) {
            if (it->end > it->base && (uint64_t) (it->end - it->base) == size) {
                pick = &*it;
                break;
            }
        }
        if (!pick && !views.empty()) {
            pick = &views.back();
        }
        if (pick) {
            st.mappings.push_back({ pick->base, pick->end, 0 });
        }
    }

    // A disabled stream still keeps its path, size and mapping, but opens no handles and starts no
    // threads.
    if (!enable) {
        st.on = false;
        return 0;
    }
    if (st.mappings.empty()) {
        return -4;
    }
    st.buffered_a = direct_reader_open_buffered(path);
    st.buffered_b = direct_reader_open_buffered(path);
    if (st.buffered_a < 0 || st.buffered_b < 0) {
        moe_stream_close();
        return -6;
    }
    int32_t passed = 0;
    for (int i = 0; i < READER_THREADS; ++i) {
        const probed_handle h = direct_reader_open_probed(path);
        // Stored before the check, so that the close on failure also finds the handles opened in
        // earlier rounds.
        st.reader_slots[i] = h.slot;
        if (h.slot < 0) {
            moe_stream_close();
            return -7;
        }
        // A handle that opens but does not pass its probe does not fail the open. It leaves
        // all_passed false, which the readers are told and the statistics show as inactive.
        passed += h.passed ? 1 : 0;
    }
    bool prefetch_passed = true;
    for (int i = 0; i < PREFETCH_THREADS; ++i) {
        const probed_handle h = direct_reader_open_probed(path);
        st.prefetch_slots[i] = h.slot;
        if (h.slot < 0) {
            moe_stream_close();
            return -8;
        }
        prefetch_passed = prefetch_passed && h.passed;
    }
    st.handles_passed = passed;
    st.on = true;
    st.all_passed = passed == READER_THREADS;
    st.refused = false;
    expert_hash_reset(st.pool);
    st.pool.release_pages = release_slab_pages;
    st.readers.start(st.reader_slots, st.buffered_a, st.file_size, st.all_passed);
    // Both page settings are handed over here, so set them before opening the stream.
    expert_pages_set_recycle(st.recycle_pages);
    expert_pages_set_moving(st.move_pages);
    st.prefetch.start(st.prefetch_slots, st.buffered_b, prefetch_passed, st.file_size);
    st.dropper.start();
    return 0;
}

// Ranges must be registered after the open, which sets the mappings, and before the layers that
// name them. One that no single mapping holds is ignored.
void moe_stream_register_range(uint64_t file_offset, uint64_t size) {
    if (size == 0) {
        return;
    }
    const stream_mapping * m = mapping_containing(file_offset, size);
    if (!m) {
        return;
    }
    expert_tensor_pages t;
    // The base less the file offset is where byte 0 of the file would sit, so adding a file offset
    // to it gives that byte's address.
    expert_pages_init(t, m->base - m->file_offset, file_offset, size, 0);
    stream().tensors.push_back(std::move(t));
}

// A layer needs its first tensor; an offset of 0 for the second or third means that the layer has
// none.
void moe_stream_register_layer(uint64_t off1, uint64_t slice1, uint64_t off2, uint64_t slice2,
                               uint64_t off3, uint64_t slice3) {
    if (off1 == 0 || slice1 == 0) {
        return;
    }
    stream_state & st = stream();
    st.layers.push_back({ { off1, off2, off3 }, { slice1, slice2, slice3 } });
    const uint64_t offs[3] = { off1, off2, off3 }, slices[3] = { slice1, slice2, slice3 };
    for (int k = 0; k < 3; ++k) {
        const int32_t t = offs[k] ? stream_tensor_index(offs[k]) : -1;
        // The first layer to name a tensor sets its slice. If another layer names the same tensor,
        // slab_mode_setup refuses slab memory, since a tensor can hold only one layer's role.
        if (t >= 0 && st.tensors[(size_t) t].slice == 0) {
            st.tensors[(size_t) t].slice = slices[k];
        }
    }
}

// Call this after the layers are registered: without them slab_mode_setup declines. The slab
// memory way works out its own largest slice, so the argument matters only to the fallback.
void moe_stream_pool_create(uint64_t largest_slice, uint64_t budget_bytes) {
    stream_state & st = stream();
    slab_pool_free(st.pool);
    stream_note_pool_figures();
    if (!st.on) {
        return;
    }
    if (!slab_mode_setup(budget_bytes)) {
        slab_pool_create(st.pool, largest_slice, budget_bytes, stream_budget_inputs());
    }
    stream_note_pool_figures();
}

void moe_stream_pin_range(uint64_t file_offset, uint64_t size) {
    if (size == 0) {
        return;
    }
    const stream_mapping * m = mapping_containing(file_offset, size);
    if (!m) {
        return;
    }
    stream_state & st = stream();
    const uintptr_t ps = (uintptr_t) sys_page_size();
    uint8_t * view0 = m->base - m->file_offset;
    // Widened outwards to whole pages: with 4096-byte pages, bytes 5000 to 8000 become 4096 to
    // 8192. The clamps that follow keep the result inside the view.
    uint8_t * start = (uint8_t *) ((uintptr_t) (view0 + file_offset) & ~(ps - 1));
    uint8_t * end = (uint8_t *) (((uintptr_t) (view0 + file_offset + size) + ps - 1) & ~(ps - 1));
    end = std::min(end, m->end);
    // The loader trims the unused head of the file, so never touch below the view.
    start = std::max(start, m->base);
    if (start >= end) {
        return;
    }
    unsigned sum = 0;
    // One read every 64 KiB brings the range in ahead of use; volatile stops the compiler from
    // dropping the reads.
    for (const volatile uint8_t * p = start; p < end; p += 64 * 1024) {
        sum += *p;
    }
    const uint64_t len = (uint64_t) (end - start);
    // Under a memory cap the stream's own memory cannot be reclaimed, so the
    // kernel takes file pages: these, which every token reads, would then be
    // read again from the disk inside the products. Locked they stay (where
    // the memory-lock limit allows; otherwise the budget's probes watch them).
    const bool locked = ::mlock(start, (size_t) len) == 0;
    // Whether the lock took is recorded, so that close unlocks just the ranges that were locked.
    st.pinned.push_back({ start, file_offset, len, locked });
    // One page from the middle of each range of 64 KiB or more is watched, for at most 256 ranges,
    // which bounds the cost of a budget check.
    if (st.probes.size() < 256 && len >= 64 * 1024) {
        const uint8_t * probe = (const uint8_t *) ((uintptr_t) (start + len / 2) & ~(ps - 1));
        sum += *(const volatile uint8_t *) probe;
        st.probes.push_back(probe);
    }
    (void) sum;
}

void moe_stream_new_turn(void) {
    stream_state & st = stream();
    stream_drop_plans();
    stream_release_transients();
    slab_pool_decay(st.pool);
    // Slabs stamped from guard_pass on count as in use by products still to run. After pass 120
    // the guard is 121, above every stamp so far, so the budget update below finds no slab held
    // for the finished turn.
    st.pool.guard_pass = st.pool.pass + 1;
    slab_pool_budget_update(st.pool, st.pool.pass, stream_budget_inputs());
    stream_finish_evictions();
    stream_note_pool_figures();
    // Last, so that time spent on the evictions above is not charged to the new turn.
    reset_counters();
}

void moe_stream_clear(void) {
    stream_drop_plans();
    stream_release_transients();
    // Otherwise a product with the same layer and router node would be pointed at the old plan's
    // slots, although the pool no longer holds those experts.
    stream().slab_pass.valid = false;
    slab_pool_clear(stream().pool, stream_budget_inputs());
    stream_finish_evictions();
    stream_note_pool_figures();
}

// Also the cleanup path for every failed open, so it has to cope with a state that is only partly
// built. The debug and mode settings are left as they are and apply to the next open.
void moe_stream_close(void) {
    stream_state & st = stream();
    stream_drop_plans();
    st.prefetch.stop();
    // The readers must be joined before slab_mode_teardown frees the memory they read into.
    st.readers.stop();
    stream_release_transients();
    slab_mode_teardown();
    // The teardown has already unset release_memory, so the pool cannot call back into slab memory
    // that is gone.
    slab_pool_free(st.pool);
    // Give the file its pages back while the view still exists, so a model
    // that keeps running without the stream reads its own weights.
    stream_restore_all();
    // Stopped this late because releasing transient slots posts work to the dropper and the
    // teardown waits for it.
    st.dropper.stop();
    st.on = false;
    st.all_passed = false;
    st.handles_passed = 0;
    st.layers.clear();
    st.experts_per_token = 0;
    for (int32_t & s : st.reader_slots) {
        handle_table_close(s);
        s = -1;
    }
    for (int32_t & s : st.prefetch_slots) {
        handle_table_close(s);
        s = -1;
    }
    handle_table_close(st.buffered_a);
    handle_table_close(st.buffered_b);
    st.buffered_a = st.buffered_b = -1;
    st.mappings.clear();
    st.tensors.clear();
    for (const pinned_range & p : st.pinned) {
        if (p.locked) {
            ::munlock(p.start, (size_t) p.len);
        }
    }
    st.pinned.clear();
    st.probes.clear();
    st.refused = false;
    st.path.clear();
    st.lookahead_ids.clear();
    router_lookahead_reset();
    st.padded = 0;
    slab_pool_decay(st.pool);
    stream_note_pool_figures();
    reset_counters();
}

void moe_stream_get_stats(moe_stream_stats * out) {
    // The last layer's pass is published by the next decode otherwise. Only
    // the decoding thread settles it: another thread reads the figures as
    // they stand.
    stream_state & st = stream();
    if (st.reads_owner.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        stream_settle();
    }
    fill_stats(out, true);
}
// Neither settles the current pass nor asks for the working set, which stays 0, so it suits
// threads other than the decoding one.
void moe_stream_peek_stats(moe_stream_stats * out) { fill_stats(out, false); }

int moe_stream_probe_count(int * out) {
    if (out) {
        *out = (int) stream().probes.size();
    }
    return 0;
}

uint64_t moe_stream_read_failures(void) { return stream().c.read_failures.load(std::memory_order_relaxed); }

double moe_stream_plan_seconds(void) { return (double) stream().c.plan_ns.load() * 1e-9; }

// There are no staging buffers to warm: experts are read into their own pages.
int moe_stream_prewarm(void) { return 0; }

double moe_stream_system_swap_mib(void) { return 0.0; }

// Counts the page span of remapped tensors only, so tensors served from slab memory without poison
// add nothing through that path.
uint64_t moe_stream_remapped_bytes(void) {
    uint64_t n = 0;
    for (const expert_tensor_pages & t : stream().tensors) {
        n += t.remapped ? t.page_hi - t.page_lo : 0;
    }
    return n;
}

void moe_stream_get_io_stats(moe_stream_io_stats * out) {
    if (!out) {
        return;
    }
    // Settles without checking the calling thread, unlike moe_stream_get_stats, so call it from
    // the decoding thread.
    stream_settle();
    stream_state & st = stream();
    const stream_counters & c = st.c;
    *out = {};
    out->engine         = st.readers.kind();
    out->depth          = (uint32_t) st.readers.depth();
    out->requests       = c.requests.load();
    out->wait_ns        = c.wait_ns.load();
    out->evict_ns       = c.evict_ns.load();
    out->plan_ns        = c.plan_ns.load();
    out->prefetch_reads = c.prefetch_reads.load();
    out->prefetch_hits  = c.prefetch_hits.load();
    out->prefetch_bytes = c.prefetch_bytes.load();
    out->prefetch_unused = c.prefetch_unused.load();
    out->hook_ns        = c.hook_ns.load();
    out->stops          = c.stops.load();
    out->moved_bytes    = c.moved_bytes.load();
    out->move_ns        = c.move_ns.load();
    out->move_calls     = c.move_calls.load();
    out->read_passes    = c.read_passes.load();
    out->product_ns     = c.product_ns.load();
    out->router_ns      = c.router_ns.load();
    out->slab_wait_ns   = c.slab_wait_ns.load();
    // 0 means experts live at their own addresses, 1 slab memory on ordinary pages, 2 slab memory
    // on huge pages.
    out->slab_memory    = !st.slab_mode ? 0u : slab_memory_on_huge_pages(st.slab_mem) ? 2u : 1u;
}

void moe_stream_force_reader_pool(int force) { read_queue_force_pool(force != 0); }

void moe_stream_set_prefetch(int mode) { stream().prefetch_mode = std::clamp(mode, 0, 2); }

void moe_stream_set_product_stops(int on) { stream().product_stops = on != 0; }

void moe_stream_set_page_recycling(int on) { stream().recycle_pages = on != 0; }

void moe_stream_set_page_moving(int on) { stream().move_pages = on != 0; }

// Read when a pool is created, so a change leaves the current pool as it is until the next
// moe_stream_pool_create.
void moe_stream_set_slab_memory(int on) { stream().slab_memory_wanted = on != 0; }

void moe_stream_set_read_chunk(uint64_t bytes) {
    // 0 restores the default. Other sizes round down to a multiple of READ_ALIGN but never below
    // one: two and a half units give two, half a unit gives one.
    stream().read_chunk = bytes == 0 ? READ_CHUNK : std::max<uint64_t>(bytes / READ_ALIGN * READ_ALIGN, READ_ALIGN);
}

void moe_stream_debug_set(int poison_byte, int skip_reads) {
    // Any negative value turns poisoning off; otherwise the low byte is used, so 0x1a5 becomes
    // 0xa5.
    stream().poison = poison_byte < 0 ? -1 : (poison_byte & 0xff);
    // With reads skipped, plan_layer publishes its slabs at once without filling them, so the
    // products' results mean nothing and only the planning can be measured.
    stream().skip_reads = skip_reads != 0;
}

} // extern "C"
