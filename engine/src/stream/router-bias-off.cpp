// Router bias without the library hook: the mode is kept for whoever asks,
// nothing is biased and the statistics stay zero.
#include "stream/router-bias.h"

#include <atomic>
#include <cstring>

namespace {
std::atomic<int32_t> g_mode{0};
}

extern "C" {

void    router_bias_set_mode(uint32_t m) { g_mode.store(m < 3 ? static_cast<int32_t>(m) : 0, std::memory_order_relaxed); }
int32_t router_bias_get_mode(void) { return g_mode.load(std::memory_order_relaxed); }
void    router_bias_reset(int) {}
void    router_bias_next_turn(void) {}
void    router_bias_apply(float *, float *, int32_t) {}
void    router_bias_record(int32_t *, int32_t, int32_t) {}

void router_bias_stats(double *out) {
    if (out != nullptr) {
        std::memset(out, 0, 6 * sizeof(double));
    }
}

}  // extern "C"
