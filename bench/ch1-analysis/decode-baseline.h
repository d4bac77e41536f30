#pragma once

// Time of one decode token of a small model, as the unit the analysis cost is
// compared with. Returns microseconds per token: the fastest batch mean of
// n_tokens greedy single-token decodes (in five batches) after a short
// prefill, or a negative value when the model cannot be loaded or decoded.
double ch1_bench_decode_token_us(const char * model_path, int n_threads, int n_tokens);
