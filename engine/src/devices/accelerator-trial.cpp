#include "devices/accelerator-trial.h"

#include "threads/thread-tuning.h"
#include "threads/timed-decode.h"

#include <ggml-backend.h>

#include <algorithm>

namespace {

std::vector<std::string> g_found;
std::string              g_registered_file;
ggml_backend_reg_t       g_registered = nullptr;
unsigned                 g_holders    = 0;

double library_decode(llama_context * ctx, const llama_batch & batch, double limit_s, bool /*with_accelerator*/) {
    return timed_decode(ctx, batch, limit_s);
}

accelerator_trial_decode g_decode = library_decode;

// A context just large enough for the timed batch, with the model's cache type.
llama_context * trial_context(llama_model * model, int32_t threads, ggml_type kv_type) {
    llama_context_params p = llama_context_default_params();
    p.n_ctx           = 2 * kAcceleratorTrialBatch;
    p.n_batch         = kAcceleratorTrialBatch;
    p.n_ubatch        = kAcceleratorTrialBatch;
    p.n_seq_max       = 1;
    p.n_threads       = threads;
    p.n_threads_batch = threads;
    p.type_k          = kv_type;
    p.type_v          = kv_type;
    p.op_offload      = false;
    p.no_perf         = true;
    return llama_init_from_model(model, p);
}

// Seconds for the batch from an empty memory; below 0 when failed or cut off.
double time_batch(llama_context * ctx, const llama_batch & batch, double limit_s, bool with_accelerator) {
    llama_memory_clear(llama_get_memory(ctx), true);
    return g_decode(ctx, batch, limit_s, with_accelerator);
}

// Pairs of timings after an untimed batch on each side, the order within a
// pair alternating. The accelerator's untimed batch is cut off once it takes
// longer than the CPU back end's, which also faulted the weights in: a slow
// accelerator (the usual case) costs a large model's load about two batches.
// A timed one is cut off once it takes longer than the CPU back end's last
// batch by half again: it has lost that pair whatever the rest gives.
bool accelerator_is_faster(llama_context * cpu, llama_context * accel, const llama_batch & batch) {
    constexpr double kUntimedLimitS = 600.0;
    const double warm_cpu = time_batch(cpu, batch, kUntimedLimitS, false);
    if (warm_cpu < 0 || time_batch(accel, batch, warm_cpu + 0.01, true) < 0) {
        return false;
    }
    std::vector<double> with, without;
    double last_cpu = warm_cpu;
    for (int pair = 0; pair < kAcceleratorTrialPairs; ++pair) {
        double a = -1, c = -1;
        if (pair % 2 == 0) {
            a = time_batch(accel, batch, 1.5 * last_cpu + 0.01, true);
            c = time_batch(cpu, batch, kUntimedLimitS, false);
        } else {
            c = time_batch(cpu, batch, kUntimedLimitS, false);
            a = time_batch(accel, batch, 1.5 * c + 0.01, true);
        }
        if (a < 0 || c < 0) {
            return false;
        }
        last_cpu = c;
        with.push_back(a);
        without.push_back(c);
    }
    return accelerator_wins(with, without);
}

void unload_registered() {
    if (g_registered != nullptr) {
        ggml_backend_unload(g_registered);
        g_registered = nullptr;
        g_registered_file.clear();
    }
}

}  // namespace

bool accelerator_wins(const std::vector<double> & with_accelerator, const std::vector<double> & cpu_alone) {
    if (with_accelerator.empty() || with_accelerator.size() != cpu_alone.size() ||
        std::any_of(with_accelerator.begin(), with_accelerator.end(), [](double s) { return s <= 0; })) {
        return false;
    }
    const double ratio = paired_ratio(with_accelerator, cpu_alone);
    return ratio > 0 && ratio <= kAcceleratorClearlyFaster;
}

void accelerators_note_found(const std::string & library_file) {
    if (!library_file.empty() && std::find(g_found.begin(), g_found.end(), library_file) == g_found.end()) {
        g_found.push_back(library_file);
    }
}

const std::vector<std::string> & accelerators_found() { return g_found; }

std::string accelerator_registered() { return g_registered_file; }

void accelerators_trial(llama_model * model, int32_t threads, ggml_type kv_type) {
    if (model == nullptr || g_registered != nullptr) {
        return;
    }
    const int32_t n_vocab = llama_vocab_n_tokens(llama_model_get_vocab(model));
    if (n_vocab <= 0) {
        return;
    }
    const quiet_library_log quiet;  // a batch cut off is how a slow accelerator loses
    llama_batch batch = llama_batch_init(kAcceleratorTrialBatch, 0, 1);
    batch.n_tokens    = kAcceleratorTrialBatch;
    for (int32_t i = 0; i < kAcceleratorTrialBatch; ++i) {
        batch.token[i]     = static_cast<llama_token>((i * 7919 + 13) % n_vocab);
        batch.pos[i]       = i;
        batch.n_seq_id[i]  = 1;
        batch.seq_id[i][0] = 0;
        batch.logits[i]    = i == kAcceleratorTrialBatch - 1 ? 1 : 0;
    }
    for (const std::string & file : g_found) {
        // The CPU back end's context is made before the accelerator is
        // registered: the library adds a registered one to every context.
        llama_context * cpu = trial_context(model, threads, kv_type);
        if (cpu == nullptr) {
            break;
        }
        ggml_backend_reg_t reg   = ggml_backend_load(file.c_str());
        llama_context *    accel = reg != nullptr ? trial_context(model, threads, kv_type) : nullptr;
        const bool         wins  = accel != nullptr && accelerator_is_faster(cpu, accel, batch);
        llama_free(accel);
        llama_free(cpu);
        if (wins) {
            g_registered      = reg;
            g_registered_file = file;
            break;
        }
        if (reg != nullptr) {
            ggml_backend_unload(reg);
        }
    }
    llama_batch_free(batch);
}

void accelerators_context_made(accelerator_slot slot) {
    if (g_registered != nullptr) {
        g_holders |= static_cast<unsigned>(slot);
    }
}

void accelerators_context_freed(accelerator_slot slot) {
    g_holders &= ~static_cast<unsigned>(slot);
    if (g_holders == 0) {
        unload_registered();
    }
}

void accelerators_set_trial_decode(accelerator_trial_decode decode) {
    g_decode = decode != nullptr ? decode : library_decode;
}
