// bench-moe-stream: a mixture-of-experts model several times larger than a
// memory cap, decoded with expert streaming under caps of a quarter and an
// eighth of the model, against the same model decoded with no cap (the
// ceiling) and with stock memory-mapped loading under the quarter cap; and
// the stream's read rate against direct reads of the file in the stream's
// own pattern. Every figure for two models of one shape: the fixture's even
// router and a skewed one (a few experts per layer take most tokens).
//
//   bench-moe-stream [--model FILE] [--layers N] [--budget-mib N] [--tokens N] [--threads N]
//                    [--poll N] [--skew S] [--depth N] [--recycle 1] [--stops 0|1|2] [--rounds N]
//                    [--mapped 0|1] [--omp-wait passive|active] [--engine pool] [--move 0|1|2]
//                    [--prefetch 0|1|2] [--prefetch-vs 0|1|2] [--slabs 0|1|2] [--chunk KIB] [--chunk-vs KIB]
//                    [--split 0|1]
//
// --split 1 stops the graph at every node of every run (the ceiling's too)
// and times each node by kind: whether the capped runs' expert products are
// slower than the ceiling's, or their extra time is elsewhere. The stops
// change every figure of such a run.
//
// Needs root for the memory cgroup. The models are generated once into the
// build tree (on the real disk: O_DIRECT needs it).

#include "decode-run.h"
#include "direct-pattern.h"
#include "load-average.h"
#include "memory-cap.h"
#include "moe-stream.h"
#include "node-timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double MiB = 1024.0 * 1024.0;

struct options {
    int layers = 14;          // ~3 GiB of Q8_0 experts at the shape below
    uint64_t budget_mib = 0;  // 0: half of each cap
    int tokens = 24;
    int threads = 2;
    int poll = 0;             // compute threads sleep when idle; -1 keeps llama's own pool
    float skew = 1.2f;        // the skewed model's popularity exponent
    int depth = 64;           // reads in flight for the direct-read pattern (the ring's depth)
    bool recycle = false;     // evicted pages kept committed (MADV_FREE) for the next read
    int stops = 1;            // a graph stop per streamed product (0: per layer; 2: both, interleaved)
    int prefetch = 0;         // read-ahead: 0 none (the stream's default), 1 previous step's experts, 2 router look-ahead
    int prefetch_vs = -1;     // a second read-ahead mode, interleaved with the first
    int move = 0;             // evicted pages moved under later reads (1), dropped (0), or both interleaved (2)
    int slabs = 1;            // experts held in slab memory (1, the stream's default), at their own addresses (0), or both interleaved (2)
    uint64_t chunk_kib = 0;   // read requests cut to this size (0: the stream's default)
    int64_t chunk_vs_kib = -1; // a second request size, interleaved with the first
    int rounds = 3;           // interleaved rounds of ceiling, quarter and eighth
    bool mapped = true;       // the stock mapped run under the quarter cap (slow; once)
    std::string model;        // a given model instead of the two generated ones
    std::string omp_wait;     // OMP_WAIT_POLICY for every run, where the CPU back end uses OpenMP
    bool force_pool = false;  // --engine pool: the reader pool even where io_uring works
    bool split = false;       // --split 1: a stop at every node, each node timed by kind
};

options parse(int argc, char ** argv) {
    options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        const long long v = std::atoll(argv[i + 1]);
        if (k == "--model") o.model = argv[i + 1];
        else if (k == "--layers") o.layers = (int) v;
        else if (k == "--budget-mib") o.budget_mib = (uint64_t) v;
        else if (k == "--tokens") o.tokens = (int) v;
        else if (k == "--threads") o.threads = (int) v;
        else if (k == "--poll") o.poll = (int) v;
        else if (k == "--skew") o.skew = std::strtof(argv[i + 1], nullptr);
        else if (k == "--depth") o.depth = (int) v;
        else if (k == "--recycle") o.recycle = v != 0;
        else if (k == "--stops") o.stops = (int) v;
        else if (k == "--move") o.move = (int) v;
        else if (k == "--slabs") o.slabs = (int) v;
        else if (k == "--chunk") o.chunk_kib = (uint64_t) v;
        else if (k == "--chunk-vs") o.chunk_vs_kib = v;
        else if (k == "--prefetch") o.prefetch = (int) v;
        else if (k == "--prefetch-vs") o.prefetch_vs = (int) v;
        else if (k == "--rounds") o.rounds = std::max(1, (int) v);
        else if (k == "--mapped") o.mapped = v != 0;
        else if (k == "--omp-wait") o.omp_wait = argv[i + 1];
        else if (k == "--engine") o.force_pool = std::string(argv[i + 1]) == "pool";
        else if (k == "--split") o.split = v != 0;
    }
    return o;
}

uint64_t file_size(const std::string & path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? (uint64_t) st.st_size : 0;
}

std::string ensure_model(int layers, float skew) {
    const std::string dir = BENCH_MODEL_DIR;
    char tag[32] = "";
    if (skew > 0) {
        std::snprintf(tag, sizeof(tag), "-skew%.2f", skew);
    }
    const std::string path = dir + "/moe-bench-q8_0-l" + std::to_string(layers) + tag + ".gguf";
    if (file_size(path) > 0) {
        return path;
    }
    ::mkdir(dir.c_str(), 0755);
    std::string cmd = std::string(CV_MAKE_GGUF) + " --out " + path + ".part --vocab " + CORVANE_VOCAB +
                      " --kind moe --type q8_0 --layers " + std::to_string(layers) +
                      " --embd 1024 --ff 512 --heads 8 --kv-heads 4 --experts 128 --experts-used 8";
    if (skew > 0) {
        cmd += " --router-skew " + std::to_string(skew);
    }
    cmd += " && mv " + path + ".part " + path;
    std::printf("generating %s ...\n", path.c_str());
    std::fflush(stdout);
    return std::system(cmd.c_str()) == 0 ? path : std::string();
}

void drop_cache(const std::string & path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

const char * read_ahead_name(int mode) {
    return mode == 0 ? "no read-ahead" : mode == 1 ? "the previous step's experts of the next layer read ahead"
                                                   : "the next layer's router applied to this layer's input (read ahead)";
}

// --slabs 2, --stops 2, --move 2, --prefetch-vs and --chunk-vs run both caps
// again with one setting changed (the first of them given), interleaved with
// the main runs.
bool compares(const options & o) {
    return o.slabs == 2 || o.stops == 2 || o.move == 2 || o.prefetch_vs >= 0 || o.chunk_vs_kib >= 0;
}

options other_setting(const options & o) {
    options other = o;
    if (o.slabs == 2) {
        other.slabs = 0;
    } else if (o.stops == 2) {
        other.stops = 0;
    } else if (o.move == 2) {
        other.move = 0;
    } else if (o.prefetch_vs >= 0) {
        other.prefetch = o.prefetch_vs;
    } else {
        other.chunk_kib = (uint64_t) o.chunk_vs_kib;
    }
    return other;
}

const char * other_setting_name(const options & o) {
    static char chunk[64];
    std::snprintf(chunk, sizeof(chunk), "read requests of at most %lld KiB",
                  (long long) (o.chunk_vs_kib > 0 ? o.chunk_vs_kib : 128));
    return o.slabs == 2  ? "experts at their own addresses instead of in slab memory"
           : o.stops == 2 ? "one graph stop per layer instead of one per product"
           : o.move == 2 ? "evicted pages dropped instead of moved"
           : o.prefetch_vs >= 0 ? read_ahead_name(o.prefetch_vs)
                                : chunk;
}

// Runs one decode in a child process inside its own capped group (cap 0:
// no group, the ceiling run).
// `resident` gets the bytes of the file's pages still in the page cache
// when the run starts (pages another process holds cannot be dropped).
bool capped_run(const char * name, const std::string & path, bool stream, const options & o, uint64_t cap,
                uint64_t budget, decode_result & out, uint64_t & peak, uint64_t & resident) {
    memory_cap group(std::string("corvane-moe-bench-") + name + "-" + std::to_string(getpid()), cap ? cap : (64ull << 30));
    if (!group.error().empty()) {
        std::fprintf(stderr, "bench-moe-stream: %s\n", group.error().c_str());
        return false;
    }
    if (cap) {
        drop_cache(path);
    }
    resident = resident_file_bytes(path);
    int fds[2];
    if (::pipe(fds) != 0) {
        return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        decode_result r;
        if (group.join()) {
            moe_stream_set_page_recycling(o.recycle ? 1 : 0);
            moe_stream_set_product_stops(o.stops != 0 ? 1 : 0);
            moe_stream_set_page_moving(o.move != 0 ? 1 : 0);
            moe_stream_set_prefetch(o.prefetch);
            moe_stream_force_reader_pool(o.force_pool ? 1 : 0);
            moe_stream_set_slab_memory(o.slabs != 0 ? 1 : 0);
            moe_stream_set_read_chunk(o.chunk_kib << 10);
            r = decode_run(path, stream, budget, 8, o.tokens, o.threads, o.poll, cap ? &group : nullptr, o.split);
        }
        const ssize_t w = ::write(fds[1], &r, sizeof(r));
        ::_exit(w == (ssize_t) sizeof(r) ? 0 : 1);
    }
    ::close(fds[1]);
    const ssize_t got = ::read(fds[0], &out, sizeof(out));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    peak = group.peak_bytes();
    if (got != (ssize_t) sizeof(out) || !out.ok) {
        std::fprintf(stderr, "bench-moe-stream: the %s run failed (status %d%s)\n", name, status,
                     WIFSIGNALED(status) ? ", killed: out of memory under the cap?" : "");
        return false;
    }
    return true;
}


// Every figure but the mapped run (slow, once) is measured in rounds, the
// runs of one round back to back, so that a noisy spell on the machine hits
// a ratio's both sides alike; each ratio is printed as the median and the
// minimum over the rounds.
struct model_figures {
    std::string path;
    uint64_t size = 0;
    std::vector<double> seq, pattern_fresh, pattern_committed, pattern_huge;
    // The huge-page pattern's ranges read again at once: above the first
    // read, a cache below this machine (the host's) serves repeated ranges.
    std::vector<double> pattern_reread;
    std::vector<decode_result> ceiling, quarter, eighth;
    // Direct reads in each streamed run's own bursts (its requests per pass and request size).
    std::vector<double> bursts_quarter, bursts_eighth;
    // both caps again with the other setting (see compares)
    std::vector<decode_result> quarter_other, eighth_other;
    decode_result mapped;
    uint64_t peak_quarter = 0, peak_eighth = 0, peak_mapped = 0;
    uint64_t resident_mapped = 0;  // of the file, before the mapped run
    uint64_t resident_streamed = 0; // the most before any streamed run
    // As fio reads the file (O_DIRECT, depth 64, into plain pages) before
    // any other read of the run, with this machine's cache of it dropped:
    // random 128 KiB and sequential 1 MiB requests.
    double fio_random = 0, fio_sequential = 0;
};

// Direct reads in the bursts a streamed run made: its requests per pass, of its mean size.
double own_bursts(const std::string & path, uint64_t lo, uint64_t size, const decode_result & r) {
    if (r.read_passes == 0 || r.requests == 0) {
        return 0;
    }
    const int per_pass = (int) std::max<uint64_t>(1, (r.requests + r.read_passes / 2) / r.read_passes);
    return direct_bursts_mib_s(path, lo, size, per_pass, r.bytes_read / r.requests, 200);
}

bool measure(const std::string & path, const options & o, model_figures & f) {
    f.path = path;
    f.size = file_size(path);
    // Experts fill all of the file but its first twentieth (embeddings, attention).
    const uint64_t lo = f.size / 20;
    const uint64_t quarter = f.size / 4, eighth = f.size / 8;
    auto budget = [&](uint64_t cap) { return o.budget_mib ? o.budget_mib << 20 : cap / 2; };
    constexpr uint64_t seq_bytes = 512ull << 20, pattern_bytes = 1ull << 30;
    {
        // The first reads of the file in this run: the random ones over the
        // upper half of the experts, the sequential ones over the lower.
        drop_cache(path);
        const uint64_t mid = lo + (f.size - lo) / 2;
        constexpr uint64_t fio_bytes = 256ull << 20;
        f.fio_random = direct_fio_like_mib_s(path, mid, f.size, fio_bytes, 128 << 10, true, 64, 0xf10);
        f.fio_sequential = direct_fio_like_mib_s(path, lo, mid, fio_bytes, 1 << 20, false, 64, 0);
    }
    for (int round = 0; round < o.rounds; ++round) {
        drop_cache(path);
        // Each measurement reads ranges of its own (a seed per measurement
        // and round; the sequential read starts further on each round), so
        // that none is served from a cache below this machine that an
        // earlier one filled.
        const uint64_t seq_span = f.size > lo + seq_bytes ? f.size - lo - seq_bytes : 1;
        f.seq.push_back(direct_sequential_mib_s(path, lo + ((uint64_t) round * (640ull << 20)) % seq_span, seq_bytes,
                                                o.depth));
        const uint64_t seed = 0x5eed + 16 * (uint64_t) round;
        f.pattern_fresh.push_back(direct_pattern_mib_s(path, lo, f.size, pattern_bytes, o.depth, read_memory::fresh, seed));
        f.pattern_committed.push_back(
            direct_pattern_mib_s(path, lo, f.size, pattern_bytes, o.depth, read_memory::committed, seed + 1));
        f.pattern_huge.push_back(direct_pattern_mib_s(path, lo, f.size, pattern_bytes, o.depth, read_memory::huge, seed + 2));
        f.pattern_reread.push_back(direct_pattern_mib_s(path, lo, f.size, pattern_bytes, o.depth, read_memory::huge, seed + 2));
        decode_result c, q, e;
        uint64_t peak = 0, pq = 0, pe = 0, rc = 0, rq = 0, re = 0;
        if (!capped_run("ceiling", path, false, o, 0, 0, c, peak, rc) ||
            !capped_run("quarter", path, true, o, quarter, budget(quarter), q, pq, rq) ||
            !capped_run("eighth", path, true, o, eighth, budget(eighth), e, pe, re)) {
            return false;
        }
        f.resident_streamed = std::max({ f.resident_streamed, rq, re });
        if (compares(o)) {
            const options other = other_setting(o);
            decode_result ql, el;
            uint64_t pl = 0, rl = 0;
            if (!capped_run("quarter-other", path, true, other, quarter, budget(quarter), ql, pl, rl) ||
                !capped_run("eighth-other", path, true, other, eighth, budget(eighth), el, pl, rl)) {
                return false;
            }
            f.quarter_other.push_back(ql);
            f.eighth_other.push_back(el);
        }
        f.ceiling.push_back(c);
        f.quarter.push_back(q);
        f.eighth.push_back(e);
        f.bursts_quarter.push_back(own_bursts(path, lo, f.size, q));
        f.bursts_eighth.push_back(own_bursts(path, lo, f.size, e));
        f.peak_quarter = std::max(f.peak_quarter, pq);
        f.peak_eighth = std::max(f.peak_eighth, pe);
    }
    return !o.mapped || capped_run("mapped", path, false, o, quarter, 0, f.mapped, f.peak_mapped, f.resident_mapped);
}

const char * verdict(double v, double target) { return v >= target ? "met" : "MISSED"; }

struct spread {
    double median = 0, minimum = 0;
};

spread spread_of(std::vector<double> v) {
    spread s;
    if (v.empty()) {
        return s;
    }
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.minimum = v.front();
    return s;
}

double median_of(const std::vector<double> & v) { return spread_of(v).median; }

// The round whose streamed tokens/s is the median: its breakdown is printed.
size_t median_round(const std::vector<decode_result> & runs) {
    std::vector<size_t> k(runs.size());
    for (size_t i = 0; i < k.size(); ++i) {
        k[i] = i;
    }
    std::sort(k.begin(), k.end(), [&](size_t a, size_t b) { return runs[a].tokens_per_s < runs[b].tokens_per_s; });
    return k.empty() ? 0 : k[k.size() / 2];
}

// The direct-read rate of round i into the kind of memory the stream read
// into, or the sequential rate where that is higher: the disk gives no
// pattern more than its best, so the ratio against it is at most 1 unless
// the stream's own reads came from a cache.
double same_memory_pattern(const model_figures & f, const decode_result & r, size_t i) {
    const double pattern =
        r.slab_memory == 2 ? f.pattern_huge[i] : r.slab_memory == 1 ? f.pattern_committed[i] : f.pattern_fresh[i];
    return std::max(pattern, f.seq[i]);
}

const char * memory_name(const decode_result & r) {
    return r.slab_memory == 2 ? "slab memory on huge pages" : r.slab_memory == 1 ? "slab memory (4 KiB pages)"
                                                                                 : "fresh pages";
}

void print_stream(const char * name, const model_figures & f, const std::vector<decode_result> & runs, uint64_t cap,
                  uint64_t peak, double target, const std::vector<double> & bursts) {
    std::vector<double> tps, ratio, rate;
    for (size_t i = 0; i < runs.size(); ++i) {
        tps.push_back(runs[i].tokens_per_s);
        ratio.push_back(f.ceiling[i].tokens_per_s > 0 ? runs[i].tokens_per_s / f.ceiling[i].tokens_per_s : 0);
        const double direct = same_memory_pattern(f, runs[i], i);
        rate.push_back(direct > 0 ? runs[i].read_mib_s / direct : 0);
    }
    const spread t = spread_of(tps), q = spread_of(ratio), m = spread_of(rate);
    std::printf("  stream, cap %-7s %5.0f MiB: %7.2f tokens/s (min %.2f) = %.2f of the ceiling, min %.2f (target >= %.2f: %s), peak %.0f MiB\n",
                name, (double) cap / MiB, t.median, t.minimum, q.median, q.minimum, target, verdict(q.median, target),
                (double) peak / MiB);
    const size_t k = median_round(runs);
    const decode_result & r = runs[k];
    const decode_result & ceiling = f.ceiling[k];
    const double fresh = f.pattern_fresh[k], committed = f.pattern_committed[k];
    std::printf("    breakdown of round %zu (its median tokens/s):\n", k + 1);
    const double n = r.tokens > 0 ? r.tokens : 1;
    const double total_ms = r.tokens_per_s > 0 ? 1000.0 / r.tokens_per_s : 0;
    const double wait = (double) r.wait_ns / n * 1e-6, evict = (double) r.evict_ns / n * 1e-6,
                 plan = (double) r.plan_ns / n * 1e-6;
    const double mib_tok = (double) r.bytes_read / n / MiB;
    // Reads into fresh pages fault, zero and charge them inside the read; the
    // gap to reads into committed pages is that cost, part of the read wait.
    const double fault = r.slab_memory == 0 && fresh > 0 && committed > 0
                             ? std::max(0.0, mib_tok * (1.0 / fresh - 1.0 / committed) * 1000.0)
                             : 0.0;
    // Compute is the token's time outside the stream's callback; the callback
    // time beyond the three parts is gathering ids and the router bias.
    const double hook = (double) r.hook_ns / n * 1e-6;
    const double compute = std::max(0.0, total_ms - hook);
    const double other = std::max(0.0, hook - wait - evict - plan);
    const double ceiling_ms = ceiling.tokens_per_s > 0 ? 1000.0 / ceiling.tokens_per_s : 0;
    const double moves = (double) r.move_ns / n * 1e-6;
    std::printf("    per token %.1f ms: read wait %.1f (of which page faults ~%.1f), eviction %.1f (of which page moves %.1f), planning %.1f, other callback %.1f, compute %.1f (ceiling %.1f)\n",
                total_ms, wait, fault, evict, moves, plan, other, compute, ceiling_ms);
    const double product = (double) r.product_ns / n * 1e-6, router = (double) r.router_ns / n * 1e-6,
                 slab_wait = (double) r.slab_wait_ns / n * 1e-6;
    std::printf("    compute %.1f ms split: up to a stop at an expert product %.1f, up to a stop at a router (attention, router) %.1f, after the last stop %.1f; waits inside the callback: reads %.1f, slabs %.1f; = %.2f of the ceiling's whole token\n",
                compute, product, router, std::max(0.0, compute - product - router), wait, slab_wait,
                ceiling_ms > 0 ? compute / ceiling_ms : 0.0);
    const double cn = ceiling.tokens > 0 ? ceiling.tokens : 1;
    std::printf("    per token: %.0f graph stops; page faults %.0f minor, %.1f major (ceiling %.0f, %.1f); context switches %.0f voluntary, %.0f forced\n",
                (double) r.stops / n, (double) r.minor_faults / n, (double) r.major_faults / n,
                (double) ceiling.minor_faults / cn, (double) ceiling.major_faults / cn,
                (double) r.voluntary_switches / n, (double) r.forced_switches / n);
    std::printf("    per token under the cap: %.1f limit hits, %.0f pages charged, %.1f file pages read again after reclaim took them, %.1f major faults of the group\n",
                (double) r.limit_hits / n, (double) r.charged_pages / n, (double) r.refaults / n, (double) r.group_major_faults / n);
    const double lookups = (double) (r.cache_hits + r.cache_misses);
    std::printf("    %.1f MiB read per token (%.1f into moved pages), %.0f requests per token, cache hits %.1f %%, read ahead %.0f per token (%.0f %% used)\n",
                mib_tok, (double) r.moved_bytes / n / MiB, (double) r.requests / n, lookups > 0 ? r.cache_hits * 100.0 / lookups : 0.0,
                (double) r.prefetch_reads / n, r.prefetch_reads ? r.prefetch_hits * 100.0 / (double) r.prefetch_reads : 0.0);
    const double direct = same_memory_pattern(f, r, k);
    std::printf("    streamed reads into %s %.0f MiB/s = %.2f of the disk's best direct rate (same pattern into the same memory, or sequential), min %.2f (target >= 0.80: %s)\n",
                memory_name(r), r.read_mib_s, m.median, m.minimum, verdict(m.median, 0.8));
    std::printf("    per round: cache hits");
    for (const decode_result & x : runs) {
        const double l = (double) (x.cache_hits + x.cache_misses);
        std::printf(" %.1f %%", l > 0 ? x.cache_hits * 100.0 / l : 0.0);
    }
    std::printf("; pool at the end");
    for (const decode_result & x : runs) {
        std::printf(" %.0f MiB (%s)", x.pool_mib, x.slab_memory ? "slab memory" : "own addresses");
    }
    uint64_t failures = 0;
    for (const decode_result & x : runs) {
        failures += x.read_failures;
    }
    std::printf("; failed reads %llu\n", (unsigned long long) failures);
    if (k < bursts.size() && bursts[k] > 0 && r.read_passes > 0) {
        std::printf("    its own bursts read directly (%.0f requests of %.0f KiB at a time, each burst waited for): %.0f MiB/s; the stream reached %.2f of it\n",
                    (double) r.requests / (double) r.read_passes, (double) r.bytes_read / (double) r.requests / 1024.0,
                    bursts[k], r.read_mib_s / bursts[k]);
    }
    // With reads overlapping compute the stream cannot beat the lesser of the
    // ceiling and the disk rate over the bytes missed per token.
    const double disk_bound = mib_tok > 0 ? direct / mib_tok : 0;
    const double fio_bound = mib_tok > 0 ? f.fio_random / mib_tok : 0;
    std::printf("    honest disk bound: fio-like random 128 KiB %.0f MiB/s / %.1f MiB per token = %.2f tokens/s; the stream reached %.2f of min(ceiling, it)\n",
                f.fio_random, mib_tok, fio_bound,
                r.tokens_per_s / std::max(1e-9, fio_bound > 0 ? std::min(ceiling.tokens_per_s, fio_bound) : ceiling.tokens_per_s));
    std::printf("    bound: ceiling %.2f, disk %.0f MiB/s / %.1f MiB per token = %.2f tokens/s; the stream reached %.2f of the lesser\n",
                ceiling.tokens_per_s, direct, mib_tok, disk_bound,
                r.tokens_per_s / std::max(1e-9, disk_bound > 0 ? std::min(ceiling.tokens_per_s, disk_bound) : ceiling.tokens_per_s));
}

// A per-token figure of a run, in ms.
using per_token = double (*)(const decode_result &, int kind);

double tokens_of(const decode_result & r) { return r.tokens > 0 ? r.tokens : 1; }

// Every node's time together, ms per token.
double all_nodes_ms(const decode_result & r) {
    uint64_t ns = 0;
    for (uint64_t x : r.nodes.ns) {
        ns += x;
    }
    return (double) ns / tokens_of(r) * 1e-6;
}

using split_columns = std::vector<std::pair<std::string, const std::vector<decode_result> *>>;

// One line of the split: the ceiling's median and each capped run's, with the
// capped/ceiling ratio of the rounds (median and minimum).
void print_split_row(const char * label, const model_figures & f, const split_columns & caps, per_token ms, int kind,
                     bool counts) {
    std::vector<double> c;
    for (const decode_result & r : f.ceiling) {
        c.push_back(ms(r, kind));
    }
    std::printf("    %-58s ceiling %7.2f", label, median_of(c));
    if (counts) {
        std::printf(" (%3.0f nodes)", (double) f.ceiling.front().nodes.count[kind] / tokens_of(f.ceiling.front()));
    } else {
        std::printf("            ");
    }
    for (const auto & [name, runs] : caps) {
        std::vector<double> v, ratio;
        for (size_t i = 0; i < runs->size() && i < f.ceiling.size(); ++i) {
            v.push_back(ms((*runs)[i], kind));
            const double base = ms(f.ceiling[i], kind);
            ratio.push_back(base > 0 ? ms((*runs)[i], kind) / base : 0);
        }
        const spread r = spread_of(ratio);
        if (median_of(c) > 0) {
            std::printf(" | %s %7.2f = %.2fx (min %.2fx)", name.c_str(), median_of(v), r.median, r.minimum);
        } else {
            std::printf(" | %s %7.2f                  ", name.c_str(), median_of(v));
        }
    }
    std::printf("\n");
}

// other: the name of the setting the "-other" runs changed, or null.
void print_split(const model_figures & f, const char * other) {
    split_columns caps = { { "cap 1/4", &f.quarter }, { "cap 1/8", &f.eighth } };
    if (other && !f.quarter_other.empty()) {
        caps.push_back({ "1/4 other", &f.quarter_other });
        caps.push_back({ "1/8 other", &f.eighth_other });
    }
    std::printf("  per-node split, MEASURED WITH A GRAPH STOP AT EVERY NODE (each node computed alone, the compute threads\n"
                "  woken once per node: these times are comparable with each other only), ms per token, medians over the rounds,\n"
                "  capped/ceiling ratio per round (median, min); a node's time runs from its ask to its answer, the stream's callback outside:\n");
    for (int k = 0; k < NODE_KINDS; ++k) {
        print_split_row(node_kind_name(k), f, caps,
                        [](const decode_result & r, int kind) { return (double) r.nodes.ns[kind] / tokens_of(r) * 1e-6; }, k,
                        true);
    }
    print_split_row("  of everything else: views, reshapes, permutes (no work)", f, caps,
                    [](const decode_result & r, int) { return (double) r.nodes.layout_ns / tokens_of(r) * 1e-6; }, 0,
                    false);
    print_split_row("all nodes", f, caps, [](const decode_result & r, int) { return all_nodes_ms(r); }, 0, false);
    print_split_row("inside the stream's callback (reads, eviction, planning)", f, caps,
                    [](const decode_result & r, int) { return (double) r.nodes.wrapped_ns / tokens_of(r) * 1e-6; }, 0,
                    false);
    print_split_row("the rest: between nodes (scheduler), outside the graph", f, caps,
                    [](const decode_result & r, int) {
                        const double whole = r.tokens_per_s > 0 ? 1e3 / r.tokens_per_s : 0;
                        return std::max(0.0, whole - all_nodes_ms(r) - (double) r.nodes.wrapped_ns / tokens_of(r) * 1e-6);
                    },
                    0, false);
    print_split_row("whole token", f, caps,
                    [](const decode_result & r, int) { return r.tokens_per_s > 0 ? 1e3 / r.tokens_per_s : 0; }, 0, false);
    uint64_t unpaired = 0;
    for (const auto * runs : { &f.ceiling, &f.quarter, &f.eighth, &f.quarter_other, &f.eighth_other }) {
        for (const decode_result & r : *runs) {
            unpaired += r.nodes.unpaired;
        }
    }
    const decode_result & c0 = f.ceiling.front();
    std::printf("    views, reshapes and permutes: %.0f nodes per token; answers for a node other than the one asked about: %llu%s%s\n",
                (double) c0.nodes.layout_count / tokens_of(c0), (unsigned long long) unpaired,
                caps.size() > 2 ? "; other: " : "", caps.size() > 2 ? other : "");
}

void print_model(const char * kind, const model_figures & f, const options & o) {
    const decode_result & q0 = f.quarter.front();
    std::printf("[%s] %s (%.0f MiB), %d decode tokens, %d threads, polling level %d%s, %s, %s, %d interleaved rounds\n",
                kind, f.path.c_str(), (double) f.size / MiB, o.tokens, o.threads, o.poll,
                q0.quiet_pool ? "" : " (not applied)", o.stops == 0 ? "a graph stop per layer" : "a graph stop per product",
                o.move == 0 ? "evicted pages dropped" : "evicted pages moved under later reads", o.rounds);
    if (o.split) {
        std::printf("  --split 1: EVERY RUN STOPS THE GRAPH AT EVERY NODE; all its figures differ from the normal mode's\n");
    }
    std::printf("  read-ahead: %s%s\n", read_ahead_name(o.prefetch), o.prefetch == 0 ? " (the stream's default)" : "");
    if (q0.openmp) {
        const char * policy = std::getenv("OMP_WAIT_POLICY");
        std::printf("  compute threads: OpenMP, OMP_WAIT_POLICY=%s (the polling level does not apply)\n",
                    policy ? policy : "unset");
    }
    const char * engine = q0.engine == 2 ? "io_uring" : q0.engine == 1 ? "reader pool" : "none";
    std::printf("  disk (medians, each over ranges no earlier direct read of the run read): sequential 1 MiB depth %d into huge pages %.0f MiB/s; stream pattern (128-272 KiB random, depth %d) %.0f MiB/s into fresh pages, %.0f into committed ones, %.0f into huge pages\n",
                o.depth, median_of(f.seq), o.depth, median_of(f.pattern_fresh), median_of(f.pattern_committed),
                median_of(f.pattern_huge));
    std::printf("  disk as fio reads it (O_DIRECT, depth 64, the run's first reads of the file, its cache here dropped): random 128 KiB %.0f MiB/s, sequential 1 MiB %.0f MiB/s\n",
                f.fio_random, f.fio_sequential);
    std::vector<double> reread_gain;
    for (size_t i = 0; i < f.pattern_reread.size(); ++i) {
        reread_gain.push_back(f.pattern_huge[i] > 0 ? f.pattern_reread[i] / f.pattern_huge[i] : 0);
    }
    std::printf("  the huge-page pattern's own ranges read again at once: %.0f MiB/s = %.2fx the first read (above 1: a cache below this machine serves repeated ranges)\n",
                median_of(f.pattern_reread), median_of(reread_gain));
    std::printf("  file pages resident before a streamed run: at most %.0f MiB\n", (double) f.resident_streamed / MiB);
    std::printf("  experts held in: %s%s; read requests of at most %llu KiB\n", memory_name(q0),
                o.slabs != 0 ? " (the stream's default)" : "",
                (unsigned long long) (o.chunk_kib ? o.chunk_kib : 128));
    std::printf("  reads: %s, %u in flight\n", engine, q0.depth);
    std::vector<double> ceiling;
    for (const decode_result & c : f.ceiling) {
        ceiling.push_back(c.tokens_per_s);
    }
    const spread c = spread_of(ceiling);
    std::printf("  ceiling, no cap, mapped:  %7.2f tokens/s (min %.2f)\n", c.median, c.minimum);
    print_stream("1/4", f, f.quarter, f.size / 4, f.peak_quarter, 0.9, f.bursts_quarter);
    print_stream("1/8", f, f.eighth, f.size / 8, f.peak_eighth, 0.5, f.bursts_eighth);
    if (o.split) {
        print_split(f, compares(o) ? other_setting_name(o) : nullptr);
    }
    if (!f.quarter_other.empty()) {
        std::printf("  the same caps with %s:\n", other_setting_name(o));
        print_stream("1/4", f, f.quarter_other, f.size / 4, f.peak_quarter, 0.9, {});
        print_stream("1/8", f, f.eighth_other, f.size / 8, f.peak_eighth, 0.5, {});
    }
    if (o.mapped) {
        // Pages another process holds are not charged to the capped group,
        // so the run reads them for free and its peak stays low: such a
        // figure says nothing about loading under the cap.
        const uint64_t cap = f.size / 4;
        const bool resident = f.resident_mapped > cap / 20;
        const bool below_cap = f.peak_mapped < cap / 2;
        if (resident || below_cap) {
            std::printf("  mapped, cap 1/4 (once):   REFUSED (%.3f tokens/s): %s%s%s\n", f.mapped.tokens_per_s,
                        resident ? "file pages were resident before the run" : "",
                        resident && below_cap ? "; " : "", below_cap ? "its peak stayed below half the cap" : "");
            std::printf("    resident before %.0f MiB, peak %.0f MiB, cap %.0f MiB\n", (double) f.resident_mapped / MiB,
                        (double) f.peak_mapped / MiB, (double) cap / MiB);
        } else {
            const double vs_mapped = f.mapped.tokens_per_s > 0 ? f.quarter[median_round(f.quarter)].tokens_per_s / f.mapped.tokens_per_s : 0;
            std::printf("  mapped, cap 1/4 (once):   %7.3f tokens/s (stream at the same cap %.1fx), peak %.0f MiB, %.0f MiB of the file resident before\n",
                        f.mapped.tokens_per_s, vs_mapped, (double) f.peak_mapped / MiB, (double) f.resident_mapped / MiB);
        }
    }
}

} // namespace

int main(int argc, char ** argv) {
    const options o = parse(argc, argv);
    if (!o.omp_wait.empty()) {
        ::setenv("OMP_WAIT_POLICY", o.omp_wait.c_str(), 1); // read when each run's child loads the CPU back end
    } else if (!std::getenv("OMP_WAIT_POLICY") && !std::getenv("GOMP_SPINCOUNT")) {
        // The engine's own default: threads that wait sleep (unless the user chose otherwise).
        ::setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
    }
    std::printf("load average at the start: %s\n", load_average().c_str());
    struct kind { const char * name; float skew; };
    const kind kinds[] = { { "even router", 0.0f }, { "skewed router", o.skew } };
    for (const kind & k : kinds) {
        if (!o.model.empty() && k.skew > 0) {
            break; // a given model is measured as it is
        }
        const std::string path = o.model.empty() ? ensure_model(o.layers, k.skew) : o.model;
        model_figures f;
        if (path.empty() || !measure(path, o, f)) {
            std::fprintf(stderr, "bench-moe-stream: the %s model could not be measured\n", k.name);
            return 1;
        }
        print_model(o.model.empty() ? k.name : "given model", f, o);
        std::printf("load average: %s\n", load_average().c_str());
        std::fflush(stdout);
    }
    return 0;
}
