// bench-moe-stream: a mixture-of-experts model several times larger than a
// memory cap, decoded first with expert streaming (budget under the cap),
// then with stock memory-mapped loading under the same cap, in one run.
//
//   bench-moe-stream [--model FILE] [--layers N] [--cap-mib N] [--budget-mib N] [--tokens N] [--threads N]
//
// Needs root for the memory cgroup. The model is generated once into the
// build tree (on the real disk: O_DIRECT needs it).

#include "decode-run.h"
#include "memory-cap.h"

#include <chrono>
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
    uint64_t cap_mib = 0;     // 0: a quarter of the model
    uint64_t budget_mib = 0;  // 0: half the cap
    int tokens = 24;
    int threads = 2;          // more compute threads spin against the readers and other load
    std::string model;        // empty: generate one into the build tree
};

options parse(int argc, char ** argv) {
    options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        const long long v = std::atoll(argv[i + 1]);
        if (k == "--model") o.model = argv[i + 1];
        if (k == "--layers") o.layers = (int) v;
        else if (k == "--cap-mib") o.cap_mib = (uint64_t) v;
        else if (k == "--budget-mib") o.budget_mib = (uint64_t) v;
        else if (k == "--tokens") o.tokens = (int) v;
        else if (k == "--threads") o.threads = (int) v;
    }
    return o;
}

uint64_t file_size(const std::string & path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? (uint64_t) st.st_size : 0;
}

std::string ensure_model(int layers) {
    const std::string dir = BENCH_MODEL_DIR;
    const std::string path = dir + "/moe-bench-q8_0-l" + std::to_string(layers) + ".gguf";
    if (file_size(path) > 0) {
        return path;
    }
    ::mkdir(dir.c_str(), 0755);
    const std::string cmd = std::string(CV_MAKE_GGUF) + " --out " + path + ".part --vocab " + CORVANE_VOCAB +
                            " --kind moe --type q8_0 --layers " + std::to_string(layers) +
                            " --embd 1024 --ff 512 --heads 8 --kv-heads 4 --experts 128 --experts-used 8" +
                            " && mv " + path + ".part " + path;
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

// One thread, 4 MiB O_DIRECT reads from the start of the file.
double direct_sequential_mib_s(const std::string & path, uint64_t bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT);
    if (fd < 0) {
        return 0;
    }
    constexpr size_t chunk = 4u << 20;
    void * buf = nullptr;
    if (posix_memalign(&buf, 4096, chunk) != 0) {
        ::close(fd);
        return 0;
    }
    uint64_t done = 0;
    const auto t0 = std::chrono::steady_clock::now();
    while (done < bytes) {
        const ssize_t got = ::pread(fd, buf, chunk, (off_t) done);
        if (got <= 0) {
            break;
        }
        done += (uint64_t) got;
    }
    const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::free(buf);
    ::close(fd);
    return dt > 0 ? (double) done / MiB / dt : 0;
}

// Runs one decode in a child process inside its own capped group.
bool capped_run(const char * name, const std::string & path, bool stream, const options & o, uint64_t cap,
                uint64_t budget, decode_result & out, uint64_t & peak) {
    memory_cap group(std::string("corvane-moe-bench-") + name + "-" + std::to_string(getpid()), cap);
    if (!group.error().empty()) {
        std::fprintf(stderr, "bench-moe-stream: %s\n", group.error().c_str());
        return false;
    }
    drop_cache(path);
    int fds[2];
    if (::pipe(fds) != 0) {
        return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        decode_result r;
        if (group.join()) {
            r = decode_run(path, stream, budget, 8, o.tokens, o.threads);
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

} // namespace

int main(int argc, char ** argv) {
    const options o = parse(argc, argv);
    const std::string path = o.model.empty() ? ensure_model(o.layers) : o.model;
    if (path.empty()) {
        std::fprintf(stderr, "bench-moe-stream: cannot generate the model\n");
        return 1;
    }
    const uint64_t size = file_size(path);
    const uint64_t cap = o.cap_mib ? o.cap_mib << 20 : size / 4;
    const uint64_t budget = o.budget_mib ? o.budget_mib << 20 : cap / 2;

    drop_cache(path);
    const double disk = direct_sequential_mib_s(path, std::min<uint64_t>(size, 2ull << 30));

    decode_result s, m;
    uint64_t peak_s = 0, peak_m = 0;
    if (!capped_run("stream", path, true, o, cap, budget, s, peak_s) ||
        !capped_run("mapped", path, false, o, cap, budget, m, peak_m)) {
        return 1;
    }

    const double bytes_per_token = s.tokens ? (double) s.bytes_read / s.tokens : 0;
    const double hits = (double) s.cache_hits, lookups = (double) (s.cache_hits + s.cache_misses);
    std::printf("model            %s (%.0f MiB)\n", path.c_str(), (double) size / MiB);
    std::printf("memory cap       %.0f MiB (cgroup), stream budget %.0f MiB, %d decode tokens, %d threads\n",
                (double) cap / MiB, (double) budget / MiB, o.tokens, o.threads);
    std::printf("peak usage       stream %.0f MiB, mapped %.0f MiB\n", (double) peak_s / MiB, (double) peak_m / MiB);
    std::printf("load             stream %.1f s, mapped %.1f s\n", s.load_seconds, m.load_seconds);
    std::printf("decode tokens/s  stream %.3f, mapped %.3f, ratio %.2fx (target >= 2x)\n", s.tokens_per_s,
                m.tokens_per_s, m.tokens_per_s > 0 ? s.tokens_per_s / m.tokens_per_s : 0.0);
    std::printf("bytes read/token %.1f MiB (stream)\n", bytes_per_token / MiB);
    std::printf("cache hit rate   %.1f %%\n", lookups > 0 ? hits * 100.0 / lookups : 0.0);
    std::printf("streamed reads   %.0f MiB/s vs disk O_DIRECT sequential %.0f MiB/s, ratio %.2f (target >= 0.70)\n",
                s.read_mib_s, disk, disk > 0 ? s.read_mib_s / disk : 0.0);
    return 0;
}
