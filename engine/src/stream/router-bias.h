// Router bias: nudges the MoE router towards experts that are already cached.
// Driven by the center-tap export; read by the library's argsort hook.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// mode := m when m < 3, else 0.
void    router_bias_set_mode(uint32_t m);
int32_t router_bias_get_mode(void);
// Clears the histories; flag != 0 also clears the statistics and enables the bias.
void    router_bias_reset(int flag);
void    router_bias_next_turn(void);
// Rescales scores in place; contrast may be null.
void    router_bias_apply(float *scores, float *contrast, int32_t n);
// Records the first k of n ranked expert ids.
void    router_bias_record(int32_t *ranked, int32_t n, int32_t k);
// out: double[6] (ignored when null).
void    router_bias_stats(double *out);

#ifdef __cplusplus
}
#endif
