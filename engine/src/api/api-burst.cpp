// Speculative burst with spool file. Until turns can be started there is
// never a turn to finish, and no spool file is written.
#include "corvane_llama_moe.h"

#include "api/api-guard.h"
#include "state/engine-mutex.h"
#include "state/engine-state.h"

#include <algorithm>

extern "C" {

int32_t cv_g72_21_burst_spool_dlss(const char * /*spool_path*/, char * out, int32_t out_cap, int32_t * out_len,
                                   double * stats) {
    return api_guarded(-2, [&]() -> int32_t {
        engine_lock lock;
        if (out == nullptr || out_cap <= 0 || out_len == nullptr || stats == nullptr) {
            return -1;
        }
        *out_len = 0;
        std::fill(stats, stats + 12, 0.0);
        return -2;
    });
}

}  // extern "C"
