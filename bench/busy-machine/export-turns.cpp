/*
 * Measures prefill and decode speed by calling the engine library's exports directly, and reads
 * the printed result back in the parent. The child opens the library, takes BLAS out, loads the
 * model, runs a warm-up turn and then the measured turns, and prints the medians on one line.
 * parse_turn_figures reads that line field by field, so the printed format and the parser must
 * change together.
 */
#include "export-turns.h"

#include "corvane_llama_moe.h"
#include "workshop-prompt.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// The system's ggml also registers a BLAS back end when one is installed; a
// plain reference BLAS multiplies a prompt's batch on one thread, many times
// slower than the CPU back end, whatever the count. The bench measures the
// CPU back end's threads, so each child takes BLAS out before the model
// loads. True when there was one.
bool leave_out_blas() {
    // RTLD_NOLOAD yields a handle only if ggml is already in the process, so the engine library
    // has to be opened before this call.
    void * ggml = ::dlopen("libggml.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (ggml == nullptr) {
        return false;
    }
    using reg_t   = void *;
    // The back ends load once, when the first model does, unless some are
    // loaded already: load them here, so that the one left out stays out.
    auto count    = reinterpret_cast<size_t (*)()>(::dlsym(ggml, "ggml_backend_reg_count"));
    auto load_all = reinterpret_cast<void (*)()>(::dlsym(ggml, "ggml_backend_load_all"));
    // With a back end already registered, loading again is skipped and only the lookup below runs.
    if (count != nullptr && load_all != nullptr && count() == 0) {
        load_all();
    }
    auto by_name  = reinterpret_cast<reg_t (*)(const char *)>(::dlsym(ggml, "ggml_backend_reg_by_name"));
    auto unload   = reinterpret_cast<void (*)(reg_t)>(::dlsym(ggml, "ggml_backend_unload"));
    reg_t blas    = by_name != nullptr && unload != nullptr ? by_name("BLAS") : nullptr;
    if (blas != nullptr) {
        unload(blas);
    }
    ::dlclose(ggml);
    // The pointer serves only as a flag here; what it named has been unloaded.
    return blas != nullptr;
}

// The function pointers of one opened engine. decltype takes their types from the engine's header,
// so a changed signature there shows up at compile time. The library handle is never closed, which
// keeps the pointers valid until the process ends.
struct engine_exports {
    decltype(&cv_g72_02)          load     = nullptr;
    decltype(&cv_g72_07)          start    = nullptr;
    decltype(&cv_g72_09)          step     = nullptr;
    decltype(&cv_g72_20_reset_kv) reset_kv = nullptr;
    decltype(&cv_g72_15)          unload   = nullptr;
    void (*threads)(int32_t *, int32_t *) = nullptr;
    int32_t (*prompt_threads)(int32_t)    = nullptr;

    // "decode/batch/prompt" of the main context now (prompt: the count of a
    // batch of prompt_tokens), or nothing without the probe.
    std::string counts(int prompt_tokens) const {
        // Both probe functions are optional, and one alone is not enough for the three counts.
        if (threads == nullptr || prompt_threads == nullptr) {
            return "-";
        }
        int32_t decode = 0, batch = 0;
        threads(&decode, &batch);
        return std::to_string(decode) + "/" + std::to_string(batch) + "/" + std::to_string(prompt_threads(prompt_tokens));
    }

    bool open(const std::string & path) {
        void * lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            std::fprintf(stderr, "bench-busy-machine: %s\n", ::dlerror());
            return false;
        }
        load     = reinterpret_cast<decltype(load)>(::dlsym(lib, "cv_g72_02"));
        start    = reinterpret_cast<decltype(start)>(::dlsym(lib, "cv_g72_07"));
        step     = reinterpret_cast<decltype(step)>(::dlsym(lib, "cv_g72_09"));
        reset_kv = reinterpret_cast<decltype(reset_kv)>(::dlsym(lib, "cv_g72_20_reset_kv"));
        unload   = reinterpret_cast<decltype(unload)>(::dlsym(lib, "cv_g72_15"));
        threads  = reinterpret_cast<decltype(threads)>(::dlsym(lib, "bench_main_threads"));  // the automatic side only
        prompt_threads = reinterpret_cast<decltype(prompt_threads)>(::dlsym(lib, "bench_prompt_threads"));
        // Placed between opening the library, which brings ggml in, and the model load, which
        // would otherwise find BLAS registered.
        without_blas = leave_out_blas();
        // The two probe pointers are left out of this test, so an engine without them still opens.
        return load && start && step && reset_kv && unload;
    }
    bool without_blas = false;
};


double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Works on a copy because it sorts. An even number of values gives the upper of the middle two: 10
// and 20 give 20.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct one_turn {
    bool   ok = false;
    double prefill_tps = 0, decode_tps = 0;
    int    prompt = 0, generated = 0;
};

// A full prefill each turn, then tokens until the limit, the end of the
// answer or the time allowed.
one_turn run_turn(const engine_exports & e, const std::string & contents, int new_tokens, double seconds) {
    one_turn t;
    // Clears what the previous turn left in the context; without it the same prompt might not be
    // computed in full again.
    e.reset_kv();
    std::array<double, 8> prefill{};
    const auto t0 = clock_type::now();
    // Two messages: the roles, and likewise the contents, are joined by the separator \x1f, in the
    // same order.
    if (e.start("system\x1fuser", contents.c_str(), 2, 0.0f, new_tokens + 1, prefill.data()) != 0) {
        return t;
    }
    const double prefill_s = seconds_since(t0);
    t.prompt               = static_cast<int>(prefill[0]);
    // The engine reports the prompt's tokens and the time is taken here around the call: 600
    // tokens in 1.5 s make 400 per second.
    t.prefill_tps          = prefill_s > 0 ? t.prompt / prefill_s : 0;

    std::array<char, 512>    piece{};
    std::array<double, 10>   step{};
    const auto t1 = clock_type::now();
    int32_t r = 1;
    // A positive r means more tokens can follow, zero ends the answer and a negative value is a
    // failure. The clock is checked between steps, so one slow step can run past the allowed time.
    while (r > 0 && t.generated < new_tokens && seconds_since(t1) < seconds) {
        int32_t len = 0;
        r = e.step(piece.data(), static_cast<int32_t>(piece.size()), &len, step.data());
        // Assigned, not added, because the engine reports a running total.
        t.generated = static_cast<int>(step[0]);  // tokens of the turn so far
    }
    const double decode_s = seconds_since(t1);
    t.decode_tps          = decode_s > 0 ? t.generated / decode_s : 0;
    // A turn cut off by the token or time limit still has r above zero and counts as good; one
    // that made no token does not.
    t.ok                  = r >= 0 && t.generated > 0;
    return t;
}

}  // namespace

int export_turns_child(const turn_settings & s) {
    engine_exports e;
    if (!e.open(s.engine)) {
        return 1;
    }
    std::array<double, 12> load{};
    if (e.load(s.model.c_str(), 2048, s.threads, 0, nullptr, 0, load.data()) != 0) {
        std::fprintf(stderr, "bench-busy-machine: cannot load %s\n", s.model.c_str());
        return 1;
    }
    // Taken before any turn, so the line shows the counts the load itself chose, asked for a batch
    // of 512.
    const std::string at_load  = e.counts(512);
    const std::string contents = std::string(workshop_system()) + "\x1f" + workshop_notes();
    // Only success matters here; the warm-up's speeds stay out of the medians.
    if (!run_turn(e, contents, 8, s.turn_seconds).ok) {  // warm-up
        std::fprintf(stderr, "bench-busy-machine: the warm-up turn failed\n");
        return 1;
    }
    std::vector<double> prefill, decode;
    std::string         turn_counts;
    one_turn last;
    for (int i = 0; i < s.turns; ++i) {
        last = run_turn(e, contents, s.new_tokens, s.turn_seconds);
        if (!last.ok) {
            std::fprintf(stderr, "bench-busy-machine: a turn failed\n");
            return 1;
        }
        prefill.push_back(last.prefill_tps);
        decode.push_back(last.decode_tps);
        // Joined with commas and no spaces, because the parser reads all the counts as one word.
        turn_counts += "," + e.counts(last.prompt);
    }
    e.unload();
    const char * policy = std::getenv("OMP_WAIT_POLICY");
    const char * spin   = std::getenv("GOMP_SPINCOUNT");
    // GOMP_SPINCOUNT takes precedence over OMP_WAIT_POLICY in this label: a spin count of 300000
    // prints as "spin-count-300000". It is read after the load, so variables the engine set in
    // this process show too.
    const std::string wait = spin ? std::string("spin-count-") + spin : policy ? policy : "default";
    std::printf("prefill %.3f decode %.3f prompt %d new %d policy %s load_ms %.1f threads %s%s%s\n", median(prefill),
                median(decode), last.prompt, last.generated, wait.c_str(), load[9], at_load.c_str(), turn_counts.c_str(),
                e.without_blas ? " (BLAS left out)" : "");
    return 0;
}

bool parse_turn_figures(const std::string & line, turn_figures & out) {
    // Starts at the first "prefill ", so anything printed ahead of the result is skipped.
    const size_t at = line.find("prefill ");
    if (at == std::string::npos) {
        return false;
    }
    std::istringstream in(line.substr(at));
    std::string k1, k2, k3, k4, k5, k6, k7, counts;
    in >> k1 >> out.prefill_tps >> k2 >> out.decode_tps >> k3 >> out.prompt >> k4 >> out.generated >> k5 >> out.policy >>
        k6 >> out.load_ms >> k7 >> counts;
    out.threads = counts == "-" ? "" : ", decode/batch/prompt-batch threads at load and after each turn " + counts;
    // Searched in the whole line, since reading the counts stopped at the space before this note.
    if (line.find("(BLAS left out)") != std::string::npos) {
        out.threads += " (BLAS left out)";
    }
    // A missing or unreadable field leaves the stream failed, and a label out of place fails its
    // comparison. The figures may be partly filled by then, so use them only when this returns
    // true.
    return in && k1 == "prefill" && k2 == "decode" && k3 == "prompt" && k4 == "new" && k5 == "policy" &&
           k6 == "load_ms" && k7 == "threads";
}
