#pragma once

// Uneven expert popularity for generated MoE models. A random router spreads
// tokens evenly over the experts, whereas trained routers send most tokens to
// a few experts per layer and consecutive tokens often reuse them; benchmarks
// of expert caching need the latter.
//
// Mechanism: embedding dimension 0 holds the same positive value for every
// token, and no attention or expert output writes into it, so every layer's
// normed FFN input carries a common component. Each router row's weight on
// that dimension is -skew * ln(rank + 1) for the expert's popularity rank (a
// per-layer permutation), which turns the softmax over experts into a
// Zipf-like preference of exponent about `skew`; the random remainder of the
// row keeps the choice token-dependent.

#include "fixture-options.h"

#include <string>
#include <vector>

// Adjusts the float values of one tensor before quantisation; no-op when
// opts.router_skew is 0 or the tensor plays no part in routing.
void fixture_router_skew_apply(const fixture_options & opts, const std::string & tensor_name,
                               std::vector<float> & values, int64_t n_per_row);
