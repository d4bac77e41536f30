#pragma once

// The router bias at a layer's top-k node, after the stock sort ran: in mode
// 2 six rows get one shared (biased) ranking, in mode 1 the second half of the
// rows repeats the first. Writes the argsort rows the top-k view reads.

#include "ggml.h"

void router_bias_on_topk(ggml_tensor * topk);
