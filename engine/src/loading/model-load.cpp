#include "loading/model-load.h"

#include "devices/accelerator-trial.h"
#include "devices/device-choice.h"
#include "devices/device-use.h"
#include "loading/gguf-prescan.h"
#include "loading/hadamard-key-alias.h"
#include "loading/library-log-capture.h"
#include "loading/load-rules.h"
#include "loading/model-file-open.h"
#include "platform/platform.h"
#include "prompt/harmony.h"
#include "state/engine-state.h"
#include "stream/expert-stream.h"
#include "threads/compute-threads.h"

#include <ggml-backend.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double kMiB = 1.0 / (1024.0 * 1024.0);

void clear_desc(char * desc_out, int32_t desc_cap) {
    if (desc_out != nullptr && desc_cap > 0) {
        desc_out[0] = '\0';
    }
}

void write_desc(const llama_model * model, char * desc_out, int32_t desc_cap) {
    if (desc_out != nullptr && desc_cap > 0) {
        // llama_model_desc writes at most desc_cap - 1 bytes and a NUL.
        if (llama_model_desc(model, desc_out, static_cast<size_t>(desc_cap)) < 0) {
            desc_out[0] = '\0';
        }
    }
}

// devices: the null-terminated list of devices_for_layers(n_gpu_layers); the
// library copies it during the load.
llama_model_params model_params(int32_t n_gpu_layers, bool streaming, std::vector<ggml_backend_dev_t> & devices) {
    llama_model_params p = llama_model_default_params();
    p.n_gpu_layers = n_gpu_layers;
    p.devices      = devices.data();
    // The stream reads experts from the mapped view of the file, so a streaming
    // load must map, and must keep the experts in that mapping rather than
    // copying them into repacked buffers.
    p.load_mode       = streaming ? LLAMA_LOAD_MODE_MMAP : LLAMA_LOAD_MODE_AUTO;
    p.use_extra_bufts = !streaming;
    // The integer model parameter whose default is 1 and which the loader is
    // handed: on-demand reading of marked tensors, turned off.
    p.lazy_mode = LLAMA_LAZY_MODE_OFF;
    if (streaming) {
        expert_stream_prepare_model_params(&p);
    }
    return p;
}

int32_t model_meta_int(const llama_model * model, const std::string & key, int32_t fallback) {
    char buf[64];
    if (llama_model_meta_val_str(model, key.c_str(), buf, sizeof buf) <= 0) {
        return fallback;
    }
    return static_cast<int32_t>(std::strtol(buf, nullptr, 10));
}

// The KV cache is kept in Q8_0, whose 32-value blocks must divide the head
// sizes. Models with smaller heads (the tiny test models, some small drafts)
// would otherwise fail to get a context at all; they keep an F16 cache.
ggml_type kv_cache_type(const llama_model * model) {
    char arch[64];
    if (llama_model_meta_val_str(model, "general.architecture", arch, sizeof arch) <= 0) {
        return GGML_TYPE_F16;
    }
    const int32_t n_head = std::max(llama_model_n_head(model), 1);
    const int32_t plain  = llama_model_n_embd(model) / n_head;
    const int32_t head_k = model_meta_int(model, std::string(arch) + ".attention.key_length", plain);
    const int32_t head_v = model_meta_int(model, std::string(arch) + ".attention.value_length", plain);
    const int64_t block  = ggml_blck_size(GGML_TYPE_Q8_0);
    return (head_k > 0 && head_v > 0 && head_k % block == 0 && head_v % block == 0) ? GGML_TYPE_Q8_0
                                                                                    : GGML_TYPE_F16;
}

// A model with no layer on a device computes everything on the CPU back end:
// with operation offload on, the library would run every prompt batch of 32
// tokens or more on a device, streamed experts copied over, past the stream
// and its memory cap.
llama_context_params context_params_for(int32_t gpu_layers) {
    llama_context_params p = llama_context_default_params();
    p.op_offload = gpu_layers > 0;
    return p;
}

llama_context_params main_context_params(int32_t n_ctx, int32_t threads, int32_t gpu_layers) {
    llama_context_params p = context_params_for(gpu_layers);
    p.n_ctx           = static_cast<uint32_t>(n_ctx);
    p.n_batch         = 512;
    p.n_ubatch        = 512;
    p.n_seq_max       = 8;
    p.n_outputs_max   = 16;
    p.n_threads       = threads;
    p.n_threads_batch = threads;
    p.type_k          = kv_cache_type(g_engine.main_model);
    p.type_v          = p.type_k;
    p.abort_callback      = abort_flag_callback;
    p.abort_callback_data = nullptr;
    p.cb_eval             = expert_stream_eval_callback();
    p.cb_eval_user_data   = nullptr;
    p.no_perf    = false;
    p.swa_full   = true;
    // One unified cache with flash attention left to the library: the
    // attention it computes over all cells is the one a gathered-rows
    // attention would give. The device expert cache stays off (its budget
    // would go in moe_cache_size): the library creates it only for a GPU back
    // end and refuses a context that asks for it on the CPU.
    p.kv_unified     = true;
    p.moe_cache_size = 0;
    return p;
}

llama_context_params secondary_context_params(int32_t n_ctx, int32_t threads) {
    llama_context_params p = context_params_for(0);
    p.n_ctx           = static_cast<uint32_t>(n_ctx);
    p.n_batch         = 512;
    p.n_ubatch        = 512;
    p.n_threads       = threads;
    p.n_threads_batch = threads;
    p.type_k          = kv_cache_type(g_engine.sec_model);
    p.type_v          = p.type_k;
    p.abort_callback      = abort_flag_callback;
    p.abort_callback_data = nullptr;
    p.no_perf = false;
    return p;
}

void register_streamed_layers(const gguf_prescan & scan) {
    for (const auto & l : scan.layers) {
        if (l.gate.offset != 0 && l.up.offset != 0 && l.down.offset != 0) {
            expert_stream_register_layer(l.gate.offset, l.gate.slice, l.up.offset, l.up.slice, l.down.offset,
                                         l.down.slice);
        } else if (l.gate_up.offset != 0 && l.down.offset != 0) {
            expert_stream_register_layer(l.gate_up.offset, l.gate_up.slice, l.down.offset, l.down.slice, 0, 0);
        } else if (l.up.offset != 0 && l.down.offset != 0) {
            expert_stream_register_layer(l.up.offset, l.up.slice, l.down.offset, l.down.slice, 0, 0);
        }
    }
}

// A harmony model's first turn reuses the default system header from the cache.
void prefill_harmony_header() {
    const std::string header = harmony_system_header("low");
    const llama_vocab * vocab = llama_model_get_vocab(g_engine.main_model);
    const int32_t len = static_cast<int32_t>(header.size());
    const int32_t n = -llama_tokenize(vocab, header.data(), len, nullptr, 0, true, true);
    if (n <= 0) {
        return;
    }
    std::vector<llama_token> tokens(static_cast<size_t>(n));
    if (llama_tokenize(vocab, header.data(), len, tokens.data(), n, true, true) != n) {
        return;
    }
    if (decode_tokens(g_engine.main_ctx, tokens.data(), n, 0) == 0) {
        g_engine.main_history = std::move(tokens);
    }
}

// A file the pre-scan refuses never reaches the library: the library would
// abort the process on it, or (a folding whose keys fail their checks) load
// it unfolded and give wrong logits. The refusal goes to the log (a folding's
// worded as the library words its own key errors) and its reason to the
// description buffer.
bool refused_by_prescan(const gguf_prescan & scan, char * desc_out, int32_t desc_cap) {
    std::string line;
    const std::string * why = nullptr;
    if (!scan.hadamard_error.empty()) {
        why  = &scan.hadamard_error;
        line = "llama_model_load: error loading model: error loading model hyperparameters: " + *why + "\n";
    } else if (!scan.refusal.empty()) {
        why  = &scan.refusal;
        line = "model load refused before the library saw the file: " + *why + "\n";
    } else {
        return false;
    }
    engine_log_callback(GGML_LOG_LEVEL_ERROR, line.c_str(), nullptr);
    if (desc_out != nullptr && desc_cap > 0) {
        const size_t n = std::min(why->size(), static_cast<size_t>(desc_cap) - 1);
        std::memcpy(desc_out, why->data(), n);
        desc_out[n] = '\0';
    }
    return true;
}

// Loads a model with the library's log captured. A file that declares a
// folding must have had it built (the library reports every record); one the
// library loaded as unfolded would give wrong logits and is freed. The
// library's count of layers on a device goes to use (0 of 0 without one).
llama_model * load_model(const char * path, const llama_model_params & params, const gguf_prescan & scan,
                         device_use * use = nullptr) {
    library_log_capture log;
    llama_model * model = llama_model_load_from_file(path, params);
    if (use != nullptr) {
        device_offload_from_log(log.text(), use->layers_on_device, use->layers_total);
    }
    const size_t records = scan.hadamard.records();
    if (model != nullptr && records > 0 && !hadamard_load_reported(log.text(), records)) {
        const std::string line = "llama_model_load: error loading model: the library did not apply the " +
                                 std::to_string(records) + " vadiv.hadamard record(s) of the file\n";
        engine_log_callback(GGML_LOG_LEVEL_ERROR, line.c_str(), nullptr);
        llama_model_free(model);
        return nullptr;
    }
    return model;
}

// Frees whatever a load put into the main slot unless the load completed.
struct main_slot_rollback {
    bool committed = false;
    ~main_slot_rollback() {
        if (!committed) {
            engine_free_main();
        }
    }
};

struct secondary_slot_rollback {
    bool committed = false;
    ~secondary_slot_rollback() {
        if (!committed) {
            engine_free_secondary();
        }
    }
};

// The loading flag drops on every way out of the model load, exceptions included.
struct loading_flag_scope {
    explicit loading_flag_scope(bool flag) { expert_stream_set_loading(flag ? 1 : 0); }
    ~loading_flag_scope() { expert_stream_set_loading(0); }
};

}  // namespace

int32_t engine_load_main(const char * path, int32_t n_ctx, int32_t n_threads, int32_t offload_mode, char * desc_out,
                         int32_t desc_cap, double * stats) {
    engine_init_once();
    engine_free_main();
    device_use_set_main({});
    std::fill(stats, stats + 12, 0.0);
    clear_desc(desc_out, desc_cap);
    model_file_open file;
    if (!file.open(path)) {
        return -2;
    }
    const char * name = file.name();
    main_slot_rollback rollback;
    const int64_t t0 = platform_steady_ns();

    gguf_prescan scan;
    gguf_prescan_file(name, scan);  // unreadable metadata only disables streaming and ranges
    if (refused_by_prescan(scan, desc_out, desc_cap)) {
        return -2;
    }
    const bool streaming = load_streams_experts(offload_mode, scan.expert_bytes);
    const int32_t gpu_layers =
        load_gpu_layers(g_engine.gpu_layers.load(std::memory_order_relaxed), devices_gpu_present(), streaming);
    std::vector<ggml_backend_dev_t> devices = devices_for_layers(gpu_layers);

    device_use use;
    {
        loading_flag_scope loading(streaming);
        g_engine.main_model = load_model(name, model_params(gpu_layers, streaming, devices), scan, &use);
    }
    if (g_engine.main_model == nullptr) {
        return -2;
    }
    if (use.layers_total == 0) {
        use.layers_total = llama_model_n_layer(g_engine.main_model) + 1;  // counted as the library does
    }
    if (use.layers_on_device > 0) {
        use.devices = device_names(devices);
    }
    expert_stream_model_mapped(name);
    g_engine.harmony = harmony_template_detect(llama_model_chat_template(g_engine.main_model, nullptr));

    const int32_t threads = load_threads(n_threads, platform_hardware_threads());
    g_engine.main_threads = threads;
    // An accelerator joins only a model on the CPU alone, and only one whose
    // products it may take: streamed experts would make it a timing of the disk.
    if (gpu_layers == 0 && !streaming) {
        accelerators_trial(g_engine.main_model,
                           working_threads(threads, current_machine_load(), llama_model_size(g_engine.main_model)),
                           kv_cache_type(g_engine.main_model));
    }
    g_engine.main_ctx = llama_init_from_model(g_engine.main_model, main_context_params(load_main_ctx(n_ctx), threads, gpu_layers));
    if (g_engine.main_ctx == nullptr) {
        return -3;
    }
    accelerators_context_made(accelerator_slot::main);

    expert_stream_open(name, streaming ? 1 : 0);  // a stream that fails to open leaves the model on its mapping
    for (const auto & r : scan.expert_ranges) {
        expert_stream_register_range(r.offset, r.bytes);
    }
    if (streaming) {
        register_streamed_layers(scan);
        if (scan.max_slice > 0) {
            expert_stream_pool_create(scan.max_slice,
                                      load_slab_budget_bytes(g_engine.slab_budget_mib.load(std::memory_order_relaxed)));
        }
        if (scan.dense_bytes <= kPinDenseMaxBytes) {
            std::vector<gguf_byte_range> dense = scan.dense_ranges;
            std::sort(dense.begin(), dense.end(),
                      [](const gguf_byte_range & a, const gguf_byte_range & b) { return a.offset < b.offset; });
            for (const auto & r : dense) {
                expert_stream_pin_range(r.offset, r.bytes);
            }
        }
    }

    // Experts read from disk would make the timing a timing of the disk.
    time_compute_threads(g_engine.main_ctx, g_engine.main_model, threads, !streaming);

    g_engine.main_history.clear();
    if (g_engine.harmony) {
        prefill_harmony_header();
    }
    const double model_mib = static_cast<double>(llama_model_size(g_engine.main_model)) * kMiB;
    write_desc(g_engine.main_model, desc_out, desc_cap);

    const int64_t t1 = platform_steady_ns();
    expert_stream_stats rec{};
    expert_stream_get_stats(&rec);
    stats[0]  = rec.active != 0 ? 1.0 : 0.0;
    stats[1]  = rec.handles_passed;
    stats[2]  = static_cast<double>(llama_model_n_params(g_engine.main_model)) / 1e9;
    stats[3]  = model_mib;
    stats[4]  = static_cast<double>(scan.expert_bytes) * kMiB;
    stats[5]  = static_cast<double>(scan.dense_bytes) * kMiB;
    stats[6]  = llama_model_n_layer(g_engine.main_model);
    stats[7]  = static_cast<double>(scan.max_experts);
    stats[8]  = static_cast<double>(scan.expert_used_count);
    stats[9]  = static_cast<double>(t1 - t0) / 1e6;
    stats[10] = rec.working_set_mib;
    stats[11] = rec.reserved;
    g_engine.experts_per_token = scan.expert_used_count > 0 ? static_cast<int32_t>(scan.expert_used_count) : 4;
    device_use_set_main(use);
    rollback.committed = true;
    return 0;
}

int32_t engine_load_secondary(const char * path, int32_t n_ctx, int32_t n_threads, char * desc_out,
                              int32_t desc_cap, double * stats) {
    engine_init_once();
    engine_free_secondary();
    std::fill(stats, stats + 8, 0.0);
    clear_desc(desc_out, desc_cap);
    model_file_open file;
    if (!file.open(path)) {
        return -2;
    }
    secondary_slot_rollback rollback;
    const int64_t t0 = platform_steady_ns();
    gguf_prescan scan;
    gguf_prescan_file(file.name(), scan);
    if (refused_by_prescan(scan, desc_out, desc_cap)) {
        return -2;
    }

    // The secondary model runs on the CPU alone.
    std::vector<ggml_backend_dev_t> no_devices = devices_for_layers(0);
    llama_model_params mp = model_params(0, false, no_devices);
    {
        loading_flag_scope loading(true);
        g_engine.sec_model = load_model(file.name(), mp, scan);
    }
    if (g_engine.sec_model == nullptr) {
        return -2;
    }
    const int32_t threads = load_threads(n_threads, platform_hardware_threads());
    g_engine.sec_threads = threads;
    g_engine.sec_ctx =
        llama_init_from_model(g_engine.sec_model, secondary_context_params(load_secondary_ctx(n_ctx), threads));
    if (g_engine.sec_ctx == nullptr) {
        return -3;
    }
    accelerators_context_made(accelerator_slot::secondary);
    time_compute_threads(g_engine.sec_ctx, g_engine.sec_model, threads, true);
    g_engine.sec_path = path;
    write_desc(g_engine.sec_model, desc_out, desc_cap);

    const int64_t t1 = platform_steady_ns();
    stats[0] = static_cast<double>(llama_model_n_params(g_engine.sec_model)) / 1e9;
    stats[1] = static_cast<double>(llama_model_size(g_engine.sec_model)) * kMiB;
    stats[2] = llama_model_n_layer(g_engine.sec_model);
    stats[4] = static_cast<double>(t1 - t0) / 1e6;
    stats[5] = process_working_set_mib();
    rollback.committed = true;
    return 0;
}
