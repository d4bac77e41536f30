// Accelerator back ends (a BLAS library) on trial. The inference library
// adds every registered accelerator to each context it makes, and a BLAS
// back end usually makes prompt batches several times slower than the CPU
// back end alone; on some machines it is faster. So the engine leaves them
// unregistered and, when a main model computes on the CPU alone, times one
// prompt batch with and without each, at the same threads: one that is
// clearly faster stays registered while the contexts made with it live.
#pragma once

#include <llama.h>

#include <cstdint>
#include <string>
#include <vector>

// The accelerator's time for a batch against the CPU back end's, taken in
// pairs: the middle of the pairs' ratios at most this keeps it. Closer than
// that one timing on a shared machine cannot tell the two apart, and the
// CPU back end alone is the known path.
inline constexpr double kAcceleratorClearlyFaster = 0.9;

// Tokens of the timed batch: past the 32 rows below which a BLAS back end
// leaves a product to the CPU back end, short enough for a large model.
inline constexpr int32_t kAcceleratorTrialBatch = 128;

// Timed pairs after one untimed batch on each side.
inline constexpr int kAcceleratorTrialPairs = 3;

// Whether the accelerator's timings (seconds per batch, in pairs with the
// CPU back end's) make it clearly faster; a missing or failed timing on
// either side (0 or below) never does.
bool accelerator_wins(const std::vector<double> & with_accelerator, const std::vector<double> & cpu_alone);

// Called by the back-end registration for each accelerator it unloads: the
// file it came from, to load it again for a trial.
void accelerators_note_found(const std::string & library_file);

// The accelerator files found; the one registered now (empty: none).
const std::vector<std::string> & accelerators_found();
std::string                      accelerator_registered();

// Before a main context is made for model, computing on the CPU alone, at
// threads for batches: times each accelerator found against the CPU back end
// and leaves the first that wins registered. Nothing is done while one is
// registered already (a context made with it still lives).
void accelerators_trial(llama_model * model, int32_t threads, ggml_type kv_type);

// The engine's two context slots. An accelerator registered when a slot's
// context is made is held by it; once no slot holds it, it is unloaded.
enum class accelerator_slot : unsigned { main = 1, secondary = 2 };
void accelerators_context_made(accelerator_slot slot);
void accelerators_context_freed(accelerator_slot slot);

// What the trial measures with: seconds for decoding batch on ctx (made with
// the accelerator or without), below 0 when the decode failed or was cut off
// after limit_s. The engine's own is the library's decode on the steady
// clock; a test gives timings of its own.
using accelerator_trial_decode = double (*)(llama_context * ctx, const llama_batch & batch, double limit_s,
                                            bool with_accelerator);
// Null: the engine's own.
void accelerators_set_trial_decode(accelerator_trial_decode decode);
