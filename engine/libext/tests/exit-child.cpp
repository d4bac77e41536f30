// A program that ends with the expert stream still open, for the exit test:
// it streams a generated model along one road, prints "returning" and
// returns from main without closing the stream or freeing the model (the
// unload road prints "unloading" before it unloads the library).
//
//   libext-exit-child ROAD MODEL [MODULE]
//
// Roads:
//   decoded       a streamed decode that evicts, then return
//   opened        the stream attached, nothing decoded
//   refused       the loader repacked the experts: the stream refuses the model
//   failed-reads  every read of the file fails while the stream decodes
//   failed-open   a streamed decode, then an open that fails halfway
//   unload        the stream of a loaded copy of the library (MODULE), which
//                 is unloaded with the stream open; its threads must be gone
//
// Exit status: 0 returned and exited; 2 setup failed; 3 the module stayed
// loaded after dlclose (the road was not taken); 4 the stream's threads
// outlived the unload.

#include "fake-sys.h"
#include "moe-stream.h"
#include "stream-state.h"
#include "worker-pools.h"

#include "llama.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <thread>

namespace {

// The stream's entry points, from the linked library or from a loaded copy.
struct stream_api {
    void (*prepare)(llama_model_params *) = nullptr;
    int (*add_file_mapping)(const char *, void **) = nullptr;
    bool (*callback)(ggml_tensor *, bool, void *) = nullptr;
    int (*attach)(const char *, int, uint64_t) = nullptr;
    void (*new_turn)() = nullptr;
};

stream_api linked_api() {
    return { moe_stream_prepare_model_params, moe_stream_add_file_mapping, moe_stream_eval_callback,
             moe_stream_attach_model, moe_stream_new_turn };
}

template <typename F> bool find(void * lib, const char * name, F & out) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    return out != nullptr;
}

bool module_api(void * lib, stream_api & api) {
    return find(lib, "moe_stream_prepare_model_params", api.prepare) &&
           find(lib, "moe_stream_add_file_mapping", api.add_file_mapping) &&
           find(lib, "moe_stream_eval_callback", api.callback) && find(lib, "moe_stream_attach_model", api.attach) &&
           find(lib, "moe_stream_new_turn", api.new_turn);
}

// Kept to the end, as a program's own globals would be.
llama_model *   g_model = nullptr;
llama_context * g_ctx   = nullptr;

constexpr uint64_t FOUR_SLABS = 4 * 48 * 1024; // every layer evicts the last one's experts

bool open_streamed(const stream_api & api, const char * path, bool repack) {
    llama_log_set([](ggml_log_level, const char *, void *) {}, nullptr);
    llama_backend_init();
    ggml_backend_load_all();
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = 0;
    api.prepare(&mp);
    mp.use_extra_bufts = repack;
    g_model = llama_model_load_from_file(path, mp);
    if (!g_model || api.add_file_mapping(path, nullptr) != 0) {
        return false;
    }
    llama_context_params cp = llama_context_default_params();
    cp.n_ctx = 256;
    cp.n_batch = cp.n_ubatch = 64;
    cp.n_threads = cp.n_threads_batch = 2;
    cp.cb_eval = api.callback;
    g_ctx = llama_init_from_model(g_model, cp);
    if (!g_ctx || api.attach(path, 1, FOUR_SLABS) != 0) {
        return false;
    }
    api.new_turn();
    return true;
}

bool decode(int prompt, int steps) {
    const int n_vocab = llama_vocab_n_tokens(llama_model_get_vocab(g_model));
    llama_batch batch = llama_batch_init(64, 0, 1);
    batch.n_tokens = prompt;
    for (int i = 0; i < prompt; ++i) {
        batch.token[i] = (llama_token) ((i * 7919 + 13) % n_vocab);
        batch.pos[i] = i;
        batch.n_seq_id[i] = 1;
        batch.seq_id[i][0] = 0;
        batch.logits[i] = i == prompt - 1;
    }
    bool ok = llama_decode(g_ctx, batch) == 0;
    for (int s = 0; ok && s < steps; ++s) {
        batch.n_tokens = 1;
        batch.token[0] = (llama_token) ((s * 104729 + 7) % n_vocab);
        batch.pos[0] = prompt + s;
        batch.logits[0] = 1;
        ok = llama_decode(g_ctx, batch) == 0;
    }
    llama_batch_free(batch);
    return ok;
}

// The system calls are swapped only while no stream thread is inside one:
// the evictions of a decode's last pass may still be with the dropper
// thread after the decode returns.
void quiesce_stream() { stream_finish_evictions(); }

// The parent's limit for the ending runs from the first of these lines.
void announce(const char * what) {
    std::printf("%s\n", what);
    std::fflush(stdout);
}

int thread_count() {
    DIR * d = opendir("/proc/self/task");
    int n = 0;
    while (dirent * e = d ? readdir(d) : nullptr) {
        n += e->d_name[0] != '.';
    }
    if (d) {
        closedir(d);
    }
    return n;
}

int unload_road(const char * model, const char * module) {
    void * lib = dlopen(module, RTLD_NOW | RTLD_LOCAL);
    stream_api api;
    if (!lib || !module_api(lib, api)) {
        std::fprintf(stderr, "cannot load the module: %s\n", dlerror());
        return 2;
    }
    // On a thread of its own, as an engine's worker thread: a thread that
    // used the library's thread-local storage keeps it loaded until it ends.
    bool streamed = false;
    std::thread([&] { streamed = open_streamed(api, model, false) && decode(8, 2); }).join();
    if (!streamed) {
        return 2;
    }
    const int before = thread_count();
    announce("unloading");
    dlclose(lib);
    if (dlopen(module, RTLD_NOW | RTLD_NOLOAD)) {
        std::fprintf(stderr, "the module stayed loaded\n");
        return 3;
    }
    const int after = thread_count();
    // At least the prefetch threads and the dropper went with the library
    // (the ring has no thread of its own).
    if (before - after < PREFETCH_THREADS + 1) {
        std::fprintf(stderr, "threads before the unload %d, after %d\n", before, after);
        return 4;
    }
    return 0;
}

int run(const std::string & road, const char * model, const char * module) {
    if (road == "unload") {
        return module ? unload_road(model, module) : 2;
    }
    // The reader pool's reads all go through the fake system calls.
    moe_stream_force_reader_pool(road == "failed-reads" ? 1 : 0);
    if (!open_streamed(linked_api(), model, road == "refused")) {
        return 2;
    }
    if (road == "opened") {
        return 0;
    }
    if (road == "failed-reads") {
        fake_sys sys;
        sys.pread = [](int, void *, size_t, off_t) -> ssize_t {
            errno = EIO;
            return -1;
        };
        decode(8, 2);
        quiesce_stream();
        return moe_stream_read_failures() > 0 ? 0 : 2;
    }
    if (!decode(8, 2)) {
        return 2;
    }
    if (road == "failed-open") {
        // The third reader handle cannot be had: the open gives up after
        // the stream of the first one was closed.
        quiesce_stream();
        fake_sys sys;
        int opens = 0;
        sys.open = [&opens](const char * p, int flags) -> int {
            opens += (flags & O_DIRECT) ? 1 : 0;
            if (opens > 2) { // the buffered fallback of the third fails as well
                errno = EMFILE;
                return -1;
            }
            return sys_io_real().open_fn(p, flags);
        };
        return moe_stream_open(model, 1) == -7 ? 0 : 2;
    }
    return road == "decoded" || road == "refused" ? 0 : 2;
}

} // namespace

int main(int argc, char ** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: libext-exit-child ROAD MODEL [MODULE]\n");
        return 2;
    }
    const int rc = run(argv[1], argv[2], argc > 3 ? argv[3] : nullptr);
    announce("returning");
    return rc;
}
