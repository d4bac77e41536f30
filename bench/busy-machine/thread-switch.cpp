// Does decoding at one thread slow down after prompt batches ran at more, in
// the same context? A plain llama.h loop, no engine: settings that differ
// only in what happens before the single tokens, run in turns, each on a
// context of its own kept for the whole run, so that whatever else the
// machine does falls on all of them alike.
//
//   bench-thread-switch MODEL [--prompt P] [--tokens N] [--rounds R] [--loops L] [--batch-threads B]
//                       [--first-prompt-threads F] [--settings K]
//
// --first-prompt-threads: one prompt at F threads before anything is
// measured; --settings: only the first K settings (1: one thread throughout).
//
// Per setting: the median decode speed, the least, and where the decode's
// processor time went: the decoding thread itself and the process's other
// threads (threads that spin while one decodes show there), and the
// processors it may run on after the prompt. OpenMP reads its wait policy
// when the inference library loads, before main: the probe starts itself
// again with the engine's policy unless one is set.
#include "busy-loops.h"

#include <ggml-backend.h>
#include <llama.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpu_s(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int allowed_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
}

double load_average() {
    double l[1] = {-1};
    return getloadavg(l, 1) == 1 ? l[0] : -1;
}

double median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct setting {
    const char * name;
    int          prompt_threads;     // n_threads_batch for the prompt
    int          decode_threads;     // n_threads for the single tokens
    bool         reset_before;       // both counts set to decode_threads before the tokens
    int          pause_ms;           // a pause between prompt and tokens
};

struct measured : setting {
    llama_context *     ctx = nullptr;
    std::vector<double> tps, first_tps, last_tps, self_cpu, other_cpu;
    int                 affinity = 0;
};

bool decode(llama_context * ctx, const std::vector<llama_token> & toks, llama_pos at) {
    llama_batch b = llama_batch_init(static_cast<int32_t>(toks.size()), 0, 1);
    b.n_tokens    = static_cast<int32_t>(toks.size());
    for (size_t i = 0; i < toks.size(); ++i) {
        b.token[i]     = toks[i];
        b.pos[i]       = at + static_cast<llama_pos>(i);
        b.n_seq_id[i]  = 1;
        b.seq_id[i][0] = 0;
        b.logits[i]    = i + 1 == toks.size();
    }
    const bool ok = llama_decode(ctx, b) == 0;
    llama_batch_free(b);
    return ok;
}

}  // namespace

int main(int argc, char ** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODEL [--prompt P] [--tokens N] [--rounds R] [--loops L] [--batch-threads B]\n",
                     argv[0]);
        return 2;
    }
    int prompt = 256, tokens = 48, rounds = 7, loops = 0, batch_threads = 4, first_prompt_threads = 0, only = 64;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        const int         v = std::atoi(argv[i + 1]);
        if (k == "--prompt") prompt = std::clamp(v, 16, 1500);
        else if (k == "--tokens") tokens = std::clamp(v, 8, 400);
        else if (k == "--rounds") rounds = std::clamp(v, 1, 100);
        else if (k == "--loops") loops = std::clamp(v, 0, 64);
        else if (k == "--batch-threads") batch_threads = std::clamp(v, 2, 64);
        else if (k == "--first-prompt-threads") first_prompt_threads = std::clamp(v, 1, 64);
        else if (k == "--settings") only = std::clamp(v, 1, 64);
    }
    // The engine's wait policy, read by OpenMP when it starts: OpenMP comes
    // with the inference library, before main, so the process starts again.
    if (std::getenv("OMP_WAIT_POLICY") == nullptr && std::getenv("GOMP_SPINCOUNT") == nullptr) {
        setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
        execv("/proc/self/exe", argv);
        return 1;
    }
    llama_log_set([](ggml_log_level, const char *, void *) {}, nullptr);
    // The CPU back end alone, as the engine keeps it: no accelerator (a
    // BLAS back end takes prompt batches otherwise), no device.
    ggml_backend_load_all();
    for (const char * accelerator : {"BLAS"}) {
        if (ggml_backend_reg_t reg = ggml_backend_reg_by_name(accelerator)) {
            ggml_backend_unload(reg);
        }
    }
    llama_backend_init();
    ggml_backend_dev_t no_devices[] = {nullptr};
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers       = 0;
    mp.devices            = no_devices;
    llama_model * model   = llama_model_load_from_file(argv[1], mp);
    if (model == nullptr) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    const int32_t            n_vocab = llama_vocab_n_tokens(llama_model_get_vocab(model));
    std::vector<llama_token> prompt_tokens;
    for (int i = 0; i < prompt; ++i) {
        prompt_tokens.push_back(static_cast<llama_token>((i * 7919 + 13) % n_vocab));
    }

    const int B = batch_threads;
    const setting kinds[] = {
        {"prompt 1, tokens 1", 1, 1, false, 0},
        {"prompt B, tokens 1", B, 1, false, 0},
        {"prompt B, tokens 1, 50 ms pause", B, 1, false, 50},
        {"prompt B, tokens 1, 200 ms pause", B, 1, false, 200},
        {"prompt B, tokens 1, 1000 ms pause", B, 1, false, 1000},
        {"prompt B, then both counts 1", B, 1, true, 0},
        {"prompt B, tokens B", B, B, false, 0},
    };
    std::vector<measured> settings;
    for (const setting & kind : kinds) {
        if (static_cast<int>(settings.size()) == only) {
            break;
        }
        settings.push_back({});
        static_cast<setting &>(settings.back()) = kind;
    }
    for (measured & s : settings) {
        llama_context_params cp = llama_context_default_params();
        cp.n_ctx                = 2048;
        cp.n_batch              = 512;
        cp.n_threads            = s.decode_threads;
        cp.n_threads_batch      = s.prompt_threads;
        cp.no_perf              = true;
        cp.op_offload           = false;
        s.ctx                   = llama_init_from_model(model, cp);
        if (s.ctx == nullptr) {
            std::fprintf(stderr, "cannot make a context\n");
            return 1;
        }
    }
    std::printf("model %s, prompt %d, tokens %d, rounds %d, busy loops %d, B = %d, OMP_WAIT_POLICY=%s, "
                "processors %ld, load average %.2f\n",
                argv[1], prompt, tokens, rounds, loops, B, std::getenv("OMP_WAIT_POLICY"),
                sysconf(_SC_NPROCESSORS_ONLN), load_average());
    std::fflush(stdout);
    busy_loops background(loops, false);
    // Once, before anything is measured: a prompt at this many threads in a
    // context of its own, so that the whole process has run them.
    if (first_prompt_threads > 0) {
        llama_context_params cp = llama_context_default_params();
        cp.n_ctx = 2048;
        cp.n_threads = cp.n_threads_batch = first_prompt_threads;
        cp.op_offload = false;
        llama_context * first = llama_init_from_model(model, cp);
        if (first == nullptr || !decode(first, prompt_tokens, 0)) {
            return 1;
        }
        llama_free(first);
    }

    for (int round = 0; round <= rounds; ++round) {  // round 0 warms up
        for (size_t k = 0; k < settings.size(); ++k) {
            measured & s = settings[(k + static_cast<size_t>(round)) % settings.size()];  // each first in turn
            llama_memory_clear(llama_get_memory(s.ctx), true);
            llama_set_n_threads(s.ctx, s.decode_threads, s.prompt_threads);
            if (!decode(s.ctx, prompt_tokens, 0)) {
                std::fprintf(stderr, "prompt failed\n");
                return 1;
            }
            if (s.reset_before) {
                llama_set_n_threads(s.ctx, s.decode_threads, s.decode_threads);
            }
            if (s.pause_ms > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(s.pause_ms));
            }
            s.affinity = allowed_processors();
            std::vector<double> per;
            const double        self0 = cpu_s(RUSAGE_THREAD), all0 = cpu_s(RUSAGE_SELF), t0 = now_s();
            for (int i = 0; i < tokens; ++i) {
                const double a = now_s();
                if (!decode(s.ctx, {prompt_tokens[static_cast<size_t>(i) % prompt_tokens.size()]}, prompt + i)) {
                    std::fprintf(stderr, "token failed\n");
                    return 1;
                }
                per.push_back(now_s() - a);
            }
            const double wall = now_s() - t0, self = cpu_s(RUSAGE_THREAD) - self0, all = cpu_s(RUSAGE_SELF) - all0;
            if (round == 0) {
                continue;
            }
            std::fprintf(stderr, "round %d %s: %.1f tok/s\n", round, s.name, tokens / wall);
            s.tps.push_back(tokens / wall);
            s.first_tps.push_back(1.0 / median({per.begin(), per.begin() + 8}));
            s.last_tps.push_back(1.0 / median({per.end() - 8, per.end()}));
            s.self_cpu.push_back(self / wall);
            s.other_cpu.push_back((all - self) / wall);
        }
    }
    const double base = median(settings[0].tps);
    std::printf("%-36s %9s %9s %7s %10s %10s %11s %12s %7s\n", "setting", "tok/s", "least", "ratio", "first 8",
                "last 8", "own cpu", "others' cpu", "cpus");
    for (const measured & s : settings) {
        std::printf("%-36s %9.1f %9.1f %7.2f %10.1f %10.1f %10.0f%% %11.0f%% %7d\n", s.name, median(s.tps),
                    *std::min_element(s.tps.begin(), s.tps.end()), median(s.tps) / base, median(s.first_tps),
                    median(s.last_tps), 100 * median(s.self_cpu), 100 * median(s.other_cpu), s.affinity);
    }
    std::printf("ratio: median decode speed against the first setting; own cpu: the decoding thread's processor "
                "time over the wall time; others' cpu: the process's other threads meanwhile; load average %.2f\n",
                load_average());
    for (measured & s : settings) {
        llama_free(s.ctx);
    }
    llama_model_free(model);
    return 0;
}
