// bench-moe-stream: a mixture-of-experts model several times larger than a
// memory cap, decoded with expert streaming under caps of a quarter and an
// eighth of the model, against the same model decoded with no cap (the
// ceiling) and with stock memory-mapped loading under the quarter cap; and
// the stream's read rate against direct reads of the file in the stream's
// own pattern. Every figure for two models of one shape: the fixture's even
// router and a skewed one (a few experts per layer take most tokens).
//
//   bench-moe-stream [--model FILE] [--layers N] [--budget-mib N] [--tokens N] [--threads N]
//                    [--poll N] [--skew S] [--depth N] [--recycle 1]
//
// Needs root for the memory cgroup. The models are generated once into the
// build tree (on the real disk: O_DIRECT needs it).

#include "decode-run.h"
#include "direct-pattern.h"
#include "memory-cap.h"
#include "moe-stream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    std::string model;        // a given model instead of the two generated ones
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

// Runs one decode in a child process inside its own capped group (cap 0:
// no group, the ceiling run).
bool capped_run(const char * name, const std::string & path, bool stream, const options & o, uint64_t cap,
                uint64_t budget, decode_result & out, uint64_t & peak) {
    memory_cap group(std::string("corvane-moe-bench-") + name + "-" + std::to_string(getpid()), cap ? cap : (64ull << 30));
    if (!group.error().empty()) {
        std::fprintf(stderr, "bench-moe-stream: %s\n", group.error().c_str());
        return false;
    }
    if (cap) {
        drop_cache(path);
    }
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
            r = decode_run(path, stream, budget, 8, o.tokens, o.threads, o.poll);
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


struct model_figures {
    std::string path;
    uint64_t size = 0;
    double seq = 0, pattern_fresh = 0, pattern_committed = 0;
    decode_result ceiling, quarter, eighth, mapped;
    uint64_t peak_quarter = 0, peak_eighth = 0, peak_mapped = 0;
};

bool measure(const std::string & path, const options & o, model_figures & f) {
    f.path = path;
    f.size = file_size(path);
    drop_cache(path);
    f.seq = direct_sequential_mib_s(path, std::min<uint64_t>(f.size, 2ull << 30));
    // Experts fill all of the file but its first twentieth (embeddings, attention).
    const uint64_t lo = f.size / 20;
    f.pattern_fresh = direct_pattern_mib_s(path, lo, f.size, 1ull << 30, o.depth, true);
    f.pattern_committed = direct_pattern_mib_s(path, lo, f.size, 1ull << 30, o.depth, false);
    const uint64_t quarter = f.size / 4, eighth = f.size / 8;
    auto budget = [&](uint64_t cap) { return o.budget_mib ? o.budget_mib << 20 : cap / 2; };
    uint64_t peak = 0;
    return capped_run("ceiling", path, false, o, 0, 0, f.ceiling, peak) &&
           capped_run("quarter", path, true, o, quarter, budget(quarter), f.quarter, f.peak_quarter) &&
           capped_run("eighth", path, true, o, eighth, budget(eighth), f.eighth, f.peak_eighth) &&
           capped_run("mapped", path, false, o, quarter, 0, f.mapped, f.peak_mapped);
}

const char * verdict(double v, double target) { return v >= target ? "met" : "MISSED"; }

void print_stream(const char * name, const model_figures & f, const decode_result & r, uint64_t cap, uint64_t peak,
                  double target) {
    const double ratio = f.ceiling.tokens_per_s > 0 ? r.tokens_per_s / f.ceiling.tokens_per_s : 0;
    std::printf("  stream, cap %-7s %5.0f MiB: %7.2f tokens/s = %.2f of the ceiling (target >= %.2f: %s), peak %.0f MiB\n",
                name, (double) cap / MiB, r.tokens_per_s, ratio, target, verdict(ratio, target), (double) peak / MiB);
    const double n = r.tokens > 0 ? r.tokens : 1;
    const double total_ms = r.tokens_per_s > 0 ? 1000.0 / r.tokens_per_s : 0;
    const double wait = (double) r.wait_ns / n * 1e-6, evict = (double) r.evict_ns / n * 1e-6,
                 plan = (double) r.plan_ns / n * 1e-6;
    const double mib_tok = (double) r.bytes_read / n / MiB;
    // Reads into fresh pages fault, zero and charge them inside the read; the
    // gap to reads into committed pages is that cost, part of the read wait.
    const double fault = f.pattern_fresh > 0 && f.pattern_committed > 0
                             ? std::max(0.0, mib_tok * (1.0 / f.pattern_fresh - 1.0 / f.pattern_committed) * 1000.0)
                             : 0.0;
    const double compute = std::max(0.0, total_ms - wait - evict - plan);
    std::printf("    per token %.1f ms: read wait %.1f (of which page faults ~%.1f), eviction %.1f, planning %.1f, compute %.1f\n",
                total_ms, wait, fault, evict, plan, compute);
    const double lookups = (double) (r.cache_hits + r.cache_misses);
    std::printf("    %.1f MiB read per token, %.0f requests per token, cache hits %.1f %%, read ahead %.0f per token (%.0f %% used)\n",
                mib_tok, (double) r.requests / n, lookups > 0 ? r.cache_hits * 100.0 / lookups : 0.0,
                (double) r.prefetch_reads / n, r.prefetch_reads ? r.prefetch_hits * 100.0 / (double) r.prefetch_reads : 0.0);
    const double rate_ratio = f.pattern_fresh > 0 ? r.read_mib_s / f.pattern_fresh : 0;
    std::printf("    streamed reads %.0f MiB/s = %.2f of same-pattern direct reads (target >= 0.80: %s)\n", r.read_mib_s,
                rate_ratio, verdict(rate_ratio, 0.8));
    // With reads overlapping compute the stream cannot beat the lesser of the
    // ceiling and the disk rate over the bytes missed per token.
    const double disk_bound = mib_tok > 0 ? f.pattern_fresh / mib_tok : 0;
    std::printf("    bound: ceiling %.2f, disk %.0f MiB/s / %.1f MiB per token = %.2f tokens/s\n", f.ceiling.tokens_per_s,
                f.pattern_fresh, mib_tok, disk_bound);
}

void print_model(const char * kind, const model_figures & f, const options & o) {
    std::printf("[%s] %s (%.0f MiB), %d decode tokens, %d threads, polling level %d%s\n", kind, f.path.c_str(),
                (double) f.size / MiB, o.tokens, o.threads, o.poll, f.quarter.quiet_pool ? "" : " (not applied)");
    const char * engine = f.quarter.engine == 2 ? "io_uring" : f.quarter.engine == 1 ? "reader pool" : "none";
    std::printf("  disk: direct sequential %.0f MiB/s; stream pattern (128-272 KiB random, depth %d) %.0f MiB/s into fresh pages, %.0f into committed ones\n",
                f.seq, o.depth, f.pattern_fresh, f.pattern_committed);
    std::printf("  reads: %s, %u in flight\n", engine, f.quarter.depth);
    std::printf("  ceiling, no cap, mapped:  %7.2f tokens/s\n", f.ceiling.tokens_per_s);
    print_stream("1/4", f, f.quarter, f.size / 4, f.peak_quarter, 0.9);
    print_stream("1/8", f, f.eighth, f.size / 8, f.peak_eighth, 0.6);
    const double vs_mapped = f.mapped.tokens_per_s > 0 ? f.quarter.tokens_per_s / f.mapped.tokens_per_s : 0;
    std::printf("  mapped, cap 1/4:          %7.3f tokens/s (stream at the same cap %.1fx), peak %.0f MiB\n",
                f.mapped.tokens_per_s, vs_mapped, (double) f.peak_mapped / MiB);
}

} // namespace

int main(int argc, char ** argv) {
    const options o = parse(argc, argv);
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
        std::fflush(stdout);
    }
    return 0;
}
