#include "router-skew.h"

#include "prng.h"

#include <cmath>
#include <cstdio>
#include <numeric>

namespace {

// The common component's size in the embedding; the random entries are
// about 1/sqrt(n_embd), so this dominates dimension 0 without swamping the
// row's norm.
constexpr float k_common = 1.0f;

bool ends_with(const std::string & s, const char * suffix) {
    const std::string t(suffix);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

int layer_of(const std::string & name) {
    int il = -1;
    return std::sscanf(name.c_str(), "blk.%d.", &il) == 1 ? il : -1;
}

void set_column(std::vector<float> & values, int64_t n_per_row, float v) {
    for (size_t r = 0; r * (size_t) n_per_row < values.size(); ++r) {
        values[r * (size_t) n_per_row] = v;
    }
}

// Row 0 of every output matrix (one per expert for 3-D tensors) is zeroed:
// output dimension 0 then stays the embedding's common value in every layer.
void zero_output_row(std::vector<float> & values, int64_t n_per_row, int64_t rows_per_matrix) {
    const size_t row = (size_t) n_per_row, matrix = row * (size_t) rows_per_matrix;
    for (size_t m = 0; m < values.size(); m += matrix) {
        std::fill(values.begin() + (std::ptrdiff_t) m, values.begin() + (std::ptrdiff_t) (m + row), 0.0f);
    }
}

} // namespace

void fixture_router_skew_apply(const fixture_options & opts, const std::string & name, std::vector<float> & values,
                               int64_t n_per_row) {
    if (opts.router_skew <= 0.0f || opts.kind == FIXTURE_KIND_DENSE || values.empty()) {
        return;
    }
    if (name == "token_embd.weight") {
        set_column(values, n_per_row, k_common);
    } else if (ends_with(name, ".attn_output.weight") || ends_with(name, ".ffn_down_exps.weight")) {
        zero_output_row(values, n_per_row, opts.n_embd);
    } else if (ends_with(name, ".ffn_gate_inp.weight")) {
        // Rank r gets -skew*ln(r+1) through the normed common value (about
        // sqrt(n_embd) times k_common over the row's RMS), so divide by it.
        const int64_t n_expert = (int64_t) values.size() / n_per_row;
        std::vector<int64_t> rank((size_t) n_expert);
        std::iota(rank.begin(), rank.end(), 0);
        fixture_prng prng(fixture_stream_seed(opts.seed, name + "#rank") + (uint64_t) layer_of(name));
        for (int64_t i = n_expert - 1; i > 0; --i) {
            std::swap(rank[(size_t) i], rank[(size_t) (prng.next_u64() % (uint64_t) (i + 1))]);
        }
        const float unit = std::sqrt((float) opts.n_embd) * k_common;
        for (int64_t e = 0; e < n_expert; ++e) {
            values[(size_t) (e * n_per_row)] = -opts.router_skew * std::log((float) rank[(size_t) e] + 1.0f) / unit;
        }
    }
}
