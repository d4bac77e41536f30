// The engine library opened with dlopen, as the worker opens it: its key
// lookup still reaches the inference library loaded with it, so a folded
// mixture-of-experts model loads, keeps its mapping for the expert stream,
// streams and gives its unfolded twin's logits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace {

// Opens the engine library at run time, finds three functions by name and uses them to load a
// model, probe it with one text and compare logits. engine_library holds the handle and the
// functions; run does one load and one probe. Each folded model is loaded straight after its twin,
// as unloading is left to the destructor.
const std::string kModels = std::string(CORVANE_BUILD_DIR) + "/test-models/";

using load_fn   = int32_t (*)(const char *, int32_t, int32_t, int32_t, char *, int32_t, double *);
using probe_fn  = int32_t (*)(const char *, float *, int32_t, double *);
using unload_fn = void (*)();

struct engine_library {
    void *    handle = nullptr;
    load_fn   load   = nullptr;
    probe_fn  probe  = nullptr;
    unload_fn unload = nullptr;

    engine_library() {
        // RTLD_NOW makes a missing symbol fail here rather than at its first call. RTLD_LOCAL
        // keeps the library's symbols out of the global scope, so later loads cannot resolve
        // against them.
        handle = ::dlopen(CORVANE_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) {
            // dlsym gives an untyped address, so the compiler cannot check these casts: the
            // aliases above must be kept equal to the library's signatures by hand.
            load   = reinterpret_cast<load_fn>(::dlsym(handle, "cv_g72_02"));
            probe  = reinterpret_cast<probe_fn>(::dlsym(handle, "cv_g72_12"));
            unload = reinterpret_cast<unload_fn>(::dlsym(handle, "cv_g72_15"));
        }
    }
    ~engine_library() {
        // Null when dlopen or the lookup failed. The library itself stays open until the process
        // ends.
        if (unload != nullptr) {
            unload();
        }
    }
};

struct probe_result {
    std::array<double, 12> load{};
    std::array<double, 6>  stats{};
    std::vector<float>     logits;
};

probe_result run(const engine_library & lib, const std::string & path) {
    probe_result out;
    // EXPECT rather than ASSERT, because a fatal check needs a function that returns void.
    EXPECT_EQ(lib.load(path.c_str(), 0, 2, 1, nullptr, 0, out.load.data()), 0) << path;
    out.logits.assign(40000, 0.0f);
    const int32_t n = lib.probe("Streaming experts of a folded model", out.logits.data(),
                                static_cast<int32_t>(out.logits.size()), out.stats.data());
    EXPECT_GT(n, 0);
    // A negative result is an error code; without the clamp it would turn into a huge size.
    out.logits.resize(static_cast<size_t>(std::max(n, 0)));
    return out;
}

TEST(HadamardDlopen, AFoldedExpertModelStreamsAndMatchesItsTwin) {
    const engine_library lib;
    ASSERT_NE(lib.handle, nullptr) << ::dlerror();
    ASSERT_TRUE(lib.load != nullptr && lib.probe != nullptr && lib.unload != nullptr);
    for (const char * name : {"hadamard-v1", "hadamard-v2"}) {
        SCOPED_TRACE(name);
        const probe_result twin   = run(lib, kModels + name + "-twin.gguf");
        const probe_result folded = run(lib, kModels + name + ".gguf");
        EXPECT_EQ(folded.load[0], 1.0) << "the stream is on";
        EXPECT_EQ(folded.stats[0], 1.0) << "and still on for the probe";
        EXPECT_GT(folded.stats[5], 0.0) << "experts were read from the file";
        // Fatal, because the loop below indexes both vectors by the twin's size.
        ASSERT_EQ(folded.logits.size(), twin.logits.size());
        double norm = 0.0;
        double gap  = 0.0;
        for (size_t i = 0; i < twin.logits.size(); ++i) {
            const double d = static_cast<double>(twin.logits[i]) - folded.logits[i];
            norm += static_cast<double>(twin.logits[i]) * twin.logits[i];
            gap  += d * d;
        }
        // The L2 norm of the difference as a share of the twin's norm. If all of the twin's logits
        // were zero, the division would give infinity or NaN, and the check would fail as well.
        EXPECT_LT(std::sqrt(gap / norm), 1e-4);
    }
}

}  // namespace
