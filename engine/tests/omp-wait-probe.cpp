// The child process of test-omp-wait. Loads the model named by its argument
// through the engine, which starts the CPU back end, and prints what the back
// end's OpenMP runtime waits by, as the runtime itself reports it, and the
// OMP_WAIT_POLICY the process's environment holds then. Built twice: opening
// the engine library by path at run time, as the worker does, and linked with
// it, as a program built against the library is.
#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#ifndef PROBE_ENGINE_LIBRARY
#include "corvane_llama_moe.h"
#endif

namespace {

using load_fn = int32_t (*)(const char *, int32_t, int32_t, int32_t, char *, int32_t, double *);

load_fn engine_load() {
#ifdef PROBE_ENGINE_LIBRARY
    void * engine = ::dlopen(PROBE_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (engine == nullptr) {
        std::printf("cannot open the engine: %s\n", ::dlerror());
        return nullptr;
    }
    return reinterpret_cast<load_fn>(::dlsym(engine, "cv_g72_02"));
#else
    return &cv_g72_02;
#endif
}

}  // namespace

int main(int argc, char ** argv) {
    if (argc != 2) {
        std::printf("usage: omp-wait-probe MODEL.gguf\n");
        return 2;
    }
    const load_fn load = engine_load();
    std::array<double, 12> stats{};
    if (load == nullptr || load(argv[1], 0, 2, 0, nullptr, 0, stats.data()) != 0) {
        std::printf("the model did not load\n");
        return 1;
    }
    void * runtime = ::dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD);
    auto display = runtime ? reinterpret_cast<void (*)(int)>(::dlsym(runtime, "omp_display_env")) : nullptr;
    if (display == nullptr) {
        std::printf("the back end's OpenMP runtime is not loaded\n");
        return 1;
    }
    const char * policy = std::getenv("OMP_WAIT_POLICY");
    std::printf("environment: OMP_WAIT_POLICY %s'%s'\n", policy ? "" : "unset ", policy ? policy : "");
    std::fflush(stdout);
    display(1);  // to stderr, which the test reads with stdout
    return 0;
}
