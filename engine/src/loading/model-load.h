// Loading the main and the secondary model into the engine state. Both run
// under the engine mutex (the export takes it) and leave the slot either fully
// loaded or empty.
#pragma once

#include <cstdint>

// The loading of cv_g72_02 after its pointer checks: 0, -2 not loadable, -3 no context.
int32_t engine_load_main(const char * path, int32_t n_ctx, int32_t n_threads, int32_t offload_mode, char * desc_out,
                         int32_t desc_cap, double * stats);
// The loading of cv_g72_03 after its pointer checks.
int32_t engine_load_secondary(const char * path, int32_t n_ctx, int32_t n_threads, char * desc_out,
                              int32_t desc_cap, double * stats);
