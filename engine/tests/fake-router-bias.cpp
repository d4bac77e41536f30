/*
 * Notes calls as text in one shared list, in call order; reading the mode leaves no entry, and the
 * buffers passed to apply and record stay untouched.
 */
#include "fake-router-bias.h"

#include "stream/router-bias.h"

#include <cstring>

std::vector<std::string> & fake_router_bias_calls() {
    static std::vector<std::string> calls;
    return calls;
}

namespace {
int32_t g_mode = 0;
}

extern "C" {

void router_bias_set_mode(uint32_t m) {
    // Mode 5 is stored as 0 but logged as 5.
    g_mode = m < 3 ? static_cast<int32_t>(m) : 0;
    fake_router_bias_calls().push_back("set_mode " + std::to_string(m));
}
int32_t router_bias_get_mode(void) { return g_mode; }
void router_bias_reset(int flag) { fake_router_bias_calls().push_back("reset " + std::to_string(flag)); }
void router_bias_next_turn(void) { fake_router_bias_calls().push_back("next_turn"); }
void router_bias_apply(float *, float *, int32_t) { fake_router_bias_calls().push_back("apply"); }
void router_bias_record(int32_t *, int32_t, int32_t) { fake_router_bias_calls().push_back("record"); }
void router_bias_stats(double * out) {
    fake_router_bias_calls().push_back("stats");
    if (out != nullptr) {
        // Writes 10 to 15, so out needs room for six doubles.
        for (int i = 0; i < 6; ++i) out[i] = 10.0 + i;
    }
}

}  // extern "C"
