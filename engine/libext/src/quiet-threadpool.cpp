// A compute thread pool whose idle threads sleep instead of spinning: while
// the stream's reads are in flight between products, spinning compute
// threads would take the cores the readers and the kernel's I/O need.
//
// The pool's constructor lives in the CPU back end, which ggml loads as a
// plug-in, so it is looked up in the loaded plug-in rather than linked.

#include "moe-stream.h"

#include "ggml-cpu.h"
#include "ggml.h"
#include "llama.h"

#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <string>

namespace {

using threadpool_new_fn  = ggml_threadpool_t (*)(ggml_threadpool_params *);
using threadpool_free_fn = void (*)(ggml_threadpool_t);

struct cpu_plugin {
    threadpool_new_fn  make = nullptr;
    threadpool_free_fn free = nullptr;
};

int find_cpu_backend(dl_phdr_info * info, size_t, void * data) {
    if (info->dlpi_name && std::strstr(info->dlpi_name, "libggml-cpu")) {
        *static_cast<std::string *>(data) = info->dlpi_name;
        return 1;
    }
    return 0;
}

const cpu_plugin & plugin() {
    static const cpu_plugin p = [] {
        cpu_plugin r;
        std::string path;
        dl_iterate_phdr(find_cpu_backend, &path);
        void * h = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!h) {
            h = RTLD_DEFAULT;
        }
        r.make = (threadpool_new_fn) dlsym(h, "ggml_threadpool_new");
        r.free = (threadpool_free_fn) dlsym(h, "ggml_threadpool_free");
        return r;
    }();
    return p;
}

} // namespace

extern "C" void * moe_stream_attach_threadpool(struct llama_context * ctx, int n_threads, int poll) {
    const cpu_plugin & p = plugin();
    if (!ctx || !p.make || !p.free || n_threads < 1) {
        return nullptr;
    }
    ggml_threadpool_params params = ggml_threadpool_params_default(n_threads);
    params.poll = (uint32_t) (poll < 0 ? 0 : poll > 100 ? 100 : poll);
    ggml_threadpool_t tp = p.make(&params);
    if (tp) {
        llama_attach_threadpool(ctx, tp, tp);
    }
    return tp;
}

extern "C" void moe_stream_free_threadpool(struct llama_context * ctx, void * pool) {
    if (!pool) {
        return;
    }
    if (ctx) {
        llama_detach_threadpool(ctx);
    }
    plugin().free((ggml_threadpool_t) pool);
}
