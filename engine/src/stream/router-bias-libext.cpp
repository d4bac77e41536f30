// The router bias of engine_libext behind the engine's seam: every operation
// forwards one-to-one. The bias acts only where the expert stream's callback
// observes the router, so with the stream off or refused nothing is biased
// and the statistics stay zero.
#include "stream/router-bias.h"

#include "moe-router-bias.h"

extern "C" {

void    router_bias_set_mode(uint32_t m) { moe_router_bias_set_mode(m); }
int32_t router_bias_get_mode(void) { return moe_router_bias_get_mode(); }
void    router_bias_reset(int flag) { moe_router_bias_reset(flag); }
void    router_bias_next_turn(void) { moe_router_bias_next_turn(); }
void    router_bias_apply(float *scores, float *contrast, int32_t n) { moe_router_bias_apply(scores, contrast, n); }
void    router_bias_record(int32_t *ranked, int32_t n, int32_t k) { moe_router_bias_record(ranked, n, k); }
void    router_bias_stats(double *out) { moe_router_bias_stats(out); }

}  // extern "C"
