#include "loading/hadamard-key-alias.h"

#include <gguf.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>

namespace {

constexpr char kLibraryPrefix[] = "prism.hadamard.";
constexpr char kFilePrefix[]    = "vadiv";  // replaces "prism": same length
constexpr size_t kLibraryPrefixLen = sizeof kLibraryPrefix - 1;
static_assert(sizeof kFilePrefix - 1 == 5, "the file prefix replaces the first five bytes");

std::atomic<bool> g_alias_on{true};

using find_key_fn = int64_t (*)(const gguf_context *, const char *);

find_key_fn real_find_key() {
    static const find_key_fn real = [] {
        auto * fn = reinterpret_cast<find_key_fn>(dlsym(RTLD_NEXT, "gguf_find_key"));
        if (fn == nullptr) {
            // Without the tensor library's lookup no model file can be read.
            std::fprintf(stderr, "[llama-err] gguf_find_key: the tensor library's lookup is missing\n");
            std::abort();
        }
        return fn;
    }();
    return real;
}

}  // namespace

void hadamard_key_alias_enable(bool on) { g_alias_on.store(on, std::memory_order_relaxed); }

bool hadamard_load_reported(const std::string & library_log, size_t records) {
    const std::string line =
        "load_tensors_hadamard: loaded " + std::to_string(records) + " Hadamard-folded weight(s) ";
    return library_log.find(line) != std::string::npos;
}

// Exported from the engine library (and from a program that links the engine
// statically) so that the inference library's imported lookup lands here.
extern "C" __attribute__((visibility("default"))) int64_t gguf_find_key(const gguf_context * ctx, const char * key) {
    const int64_t id = real_find_key()(ctx, key);
    if (id >= 0 || key == nullptr || !g_alias_on.load(std::memory_order_relaxed) ||
        std::strncmp(key, kLibraryPrefix, kLibraryPrefixLen) != 0) {
        return id;
    }
    std::string alias(key);
    alias.replace(0, sizeof kFilePrefix - 1, kFilePrefix);
    return real_find_key()(ctx, alias.c_str());
}
