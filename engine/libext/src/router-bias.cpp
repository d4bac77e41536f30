// The router bias's state and its operations: plain code over fixed arrays.

#include "moe-router-bias.h"

#include "router-bias-hook.h"
#include "slab-pool.h"
#include "stream-state.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t SLOTS         = 128;
constexpr int32_t EXPERTS       = 512;
// The hook records 8 selections per call, so with 8 experts or fewer every one is selected and a
// bias could not change the set.
constexpr int32_t MIN_BIASED    = 9;
constexpr int32_t TOP_MARKS     = 8;

struct bias_state {
    int32_t  mode = 0;
    bool     enabled = false;
    // Set by a completed apply and cleared by the next record, so the selection figures count only
    // rankings that were really biased.
    bool     applied = false;
    // Counts records since the turn began; modulo the layer count it names the layer whose history
    // is used.
    uint32_t slot_counter = 0;
    uint32_t turn_counter = 0;
    // Selection history per layer and expert, kept within 0 to 1: this one follows recent picks,
    // while the one below grows only for experts picked again and again.
    float    first[SLOTS][EXPERTS] = {};
    float    second[SLOTS][EXPERTS] = {};
    uint8_t  resident[EXPERTS] = {};
    uint8_t  top8[EXPERTS] = {};
    int64_t  calls = 0, selections = 0, resident_selections = 0, outside_top8 = 0, contrast_adjustments = 0,
             history_adjustments = 0;
    double   contrast_sum = 0.0;
};

bias_state g_bias;
moe_router_bias_layers_fn   g_layers_fn   = nullptr;
moe_router_bias_resident_fn g_resident_fn = nullptr;
// Read only by the reset, so a change takes effect at the next reset and not in the middle of a
// run.
bool g_hold_off = false;

int32_t layer_count() {
    return g_layers_fn ? g_layers_fn() : (int32_t) stream().layers.size();
}

// Asks the installed callback if there is one; otherwise looks the expert up in the pool by the
// layer's first tensor offset and slice, so a slab counts only when it is loaded.
bool expert_resident(int32_t slot, int32_t expert) {
    if (g_resident_fn) {
        return g_resident_fn(slot, expert) != 0;
    }
    const stream_state & st = stream();
    if (slot < 0 || (size_t) slot >= st.layers.size()) {
        return false;
    }
    const layer_record & l = st.layers[(size_t) slot];
    return expert_hash_find(st.pool, l.offset[0], (uint32_t) expert, l.slice[0]) >= 0;
}

} // namespace

extern "C" {

void moe_router_bias_set_mode(uint32_t m) { g_bias.mode = m < 3 ? (int32_t) m : 0; }
int32_t moe_router_bias_get_mode(void) { return g_bias.mode; }

// Both histories and counters go in either case. A non-zero flag also clears the figures and
// switches the bias on, unless it is held off; zero leaves the figures readable and switches it
// off.
void moe_router_bias_reset(int flag) {
    g_bias.slot_counter = 0;
    g_bias.turn_counter = 0;
    g_bias.applied = false;
    std::memset(g_bias.first, 0, sizeof g_bias.first);
    std::memset(g_bias.second, 0, sizeof g_bias.second);
    if (flag != 0) {
        g_bias.calls = g_bias.selections = g_bias.resident_selections = g_bias.outside_top8 = 0;
        g_bias.contrast_adjustments = g_bias.history_adjustments = 0;
        g_bias.contrast_sum = 0.0;
        std::memset(g_bias.resident, 0, sizeof g_bias.resident);
        std::memset(g_bias.top8, 0, sizeof g_bias.top8);
    }
    g_bias.enabled = flag != 0 && !g_hold_off;
}

// Restarts the layer sequence but keeps both histories, so earlier picks still influence the new
// turn.
void moe_router_bias_next_turn(void) {
    g_bias.turn_counter += 1;
    g_bias.slot_counter = 0;
}

// Scales the scores in place, upward for recently picked or resident experts and downward for
// those the contrast row prefers or that were picked too steadily. It reads the slot counter
// without advancing it, so it must run before the record call for the same layer.
void moe_router_bias_apply(float * v, const float * c, int32_t n) {
    g_bias.applied = false;
    if (!v || !g_bias.enabled) {
        return;
    }
    const int32_t layers = layer_count();
    if (layers <= 0 || n < MIN_BIASED || n > EXPERTS) {
        return;
    }
    const int32_t slot = (int32_t) (g_bias.slot_counter % (uint32_t) layers);
    if (slot >= SLOTS) {
        return;
    }
    const auto [lo, hi] = std::minmax_element(v, v + n);
    // The factors below only make sense for non-negative scores, so a row with a clearly negative
    // value or no positive one is left unchanged.
    if (*lo < -0.0001f || !(*hi > 0.000001f)) {
        return;
    }
    std::memset(g_bias.resident, 0, (size_t) n);
    std::memset(g_bias.top8, 0, (size_t) n);
    // The 8 best scores; a tie keeps the lower index.
    int32_t best[TOP_MARKS];
    float   best_v[TOP_MARKS];
    std::fill(best, best + TOP_MARKS, -1);
    std::fill(best_v, best_v + TOP_MARKS, -1e30f);
    for (int32_t j = 0; j < n; ++j) {
        int32_t at = TOP_MARKS;
        // Insertion into a short descending list: walk up past every smaller score, then shift the
        // rest down and drop the last. The marks are taken before any score is scaled, so they
        // describe the unbiased ranking.
        while (at > 0 && v[j] > best_v[at - 1]) {
            --at;
        }
        if (at < TOP_MARKS) {
            for (int32_t s = TOP_MARKS - 1; s > at; --s) {
                best[s] = best[s - 1];
                best_v[s] = best_v[s - 1];
            }
            best[at] = j;
            best_v[at] = v[j];
        }
    }
    for (int32_t id : best) {
        if (id >= 0) {
            g_bias.top8[id] = 1;
        }
    }
    g_bias.applied = true;

    // A wave that repeats about every 8 turns (8 * 0.785398 is one full circle) and is offset per
    // layer, so the history penalty does not peak in all layers at once.
    const float phase = std::sin((float) g_bias.turn_counter * 0.785398f + (float) slot * 0.392699f);
    for (int32_t j = 0; j < n; ++j) {
        const uint8_t r = expert_resident(slot, j) ? 1 : 0;
        g_bias.resident[j] = r;
        // At most 0.14 + 0.28 = 0.42, reached by a resident expert with full history, which is
        // just the upper limit of the factor below.
        const float l = 0.14f * g_bias.first[slot][j] + 0.28f * (float) r;
        float m = 0.0f;
        if (c && c[j] > v[j] && v[j] > 0.000001f) {
            // The relative excess of the contrast score, capped at 1: a score of 0.20 against 0.25
            // gives 0.25 and a penalty of 0.025. The lower bound on the score keeps the division
            // away from zero.
            const float q = std::min((c[j] - v[j]) / v[j], 1.0f);
            g_bias.contrast_sum += (double) q * 0.1;
            g_bias.contrast_adjustments += 1;
            m = q * 0.1f;
        }
        if (g_bias.second[slot][j] > 0.0f) {
            g_bias.history_adjustments += 1;
            // The weight swings between 0.06 and 0.14 with the phase. Together with the contrast
            // part the penalty stays within 0.24.
            m += g_bias.second[slot][j] * ((phase * 0.5f + 0.5f) * 0.08f + 0.06f);
        }
        if (l > 0.0f || m > 0.0f) {
            v[j] = v[j] * std::max(std::min(1.0f + l - m, 1.42f), 0.75f);
        }
    }
}

// Takes the ranking that was used, updates the history of the current layer and moves on to the
// next. Calls must follow layer order, one per layer, or history lands in the wrong slot.
void moe_router_bias_record(const int32_t * r, int32_t n, int32_t k) {
    if (!r || !g_bias.enabled) {
        return;
    }
    const int32_t layers = layer_count();
    if (layers <= 0 || n < 1 || n > EXPERTS) {
        return;
    }
    g_bias.calls += 1;
    const bool a = g_bias.applied;
    g_bias.applied = false;
    const uint32_t s = g_bias.slot_counter;
    // Advanced before the slot check, so layers beyond the fixed arrays still count and the later
    // ones keep their place.
    g_bias.slot_counter = s + 1;
    const int32_t slot = (int32_t) (s % (uint32_t) layers);
    if (slot >= SLOTS) {
        return;
    }
    for (int32_t j = 0; j < n; ++j) {
        // Decay comes before the new picks. An expert picked every time goes 0.35, 0.5775, 0.725,
        // 0.821, so it passes the 0.75 mark and starts to collect the second history on its fourth
        // pick in a row.
        g_bias.first[slot][j] *= 0.65f;
        g_bias.second[slot][j] *= 0.72f;
    }
    for (int32_t i = 0; i < std::min(n, k); ++i) {
        const int32_t e = r[i];
        if (e < 0 || e >= n) {
            continue;
        }
        if (a) {
            g_bias.selections += 1;
            g_bias.resident_selections += g_bias.resident[e];
            g_bias.outside_top8 += 1 - g_bias.top8[e];
        }
        g_bias.first[slot][e] = std::min(g_bias.first[slot][e] + 0.35f, 1.0f);
        if (g_bias.first[slot][e] > 0.75f) {
            g_bias.second[slot][e] = std::min(g_bias.second[slot][e] + 0.28f, 1.0f);
        }
    }
}

void moe_router_bias_stats(double * out) {
    if (!out) {
        return;
    }
    out[0] = g_bias.selections > 0 ? (double) g_bias.resident_selections * 100.0 / (double) g_bias.selections : 0.0;
    out[1] = (double) g_bias.outside_top8;
    out[2] = (double) g_bias.contrast_adjustments;
    out[3] = (double) g_bias.history_adjustments;
    out[4] = g_bias.contrast_sum;
    out[5] = (double) g_bias.calls;
}

void moe_router_bias_debug_residency(moe_router_bias_layers_fn layers, moe_router_bias_resident_fn resident) {
    g_layers_fn = layers;
    g_resident_fn = resident;
}

void moe_router_bias_debug_hold_off(int off) { g_hold_off = off != 0; }

} // extern "C"

void router_bias_on_topk(ggml_tensor * topk) {
    const int32_t mode = g_bias.mode;
    if (mode == 0 || !topk || topk->type != GGML_TYPE_I32) {
        return;
    }
    // The top-k is normally a view of the argsort result; the rows are rewritten in that tensor,
    // so the view sees the new order.
    ggml_tensor * sorted = topk->view_src ? topk->view_src : topk->src[0];
    if (!sorted || sorted->op != GGML_OP_ARGSORT || sorted->type != GGML_TYPE_I32 || !sorted->src[0]) {
        return;
    }
    const ggml_tensor * scores = sorted->src[0];
    if (scores->type != GGML_TYPE_F32 || sorted->op_params[0] != (int32_t) GGML_SORT_ORDER_DESC) {
        return;
    }
    const int64_t n = scores->ne[0];
    const int64_t rows = scores->ne[1];
    if (n < 8 || n > 1024 || sorted->ne[0] != n || sorted->ne[1] != rows) {
        return;
    }
    auto score_row = [&](int64_t g) { return (const float *) ((const char *) scores->data + g * scores->nb[1]); };
    auto rank_row = [&](int64_t g) { return (int32_t *) ((char *) sorted->data + g * sorted->nb[1]); };

    if (mode == 2 && rows == 6) {
        static thread_local std::vector<float> a, b;
        static thread_local std::vector<int32_t> order;
        a.assign((size_t) n, 0.0f);
        b.assign((size_t) n, 0.0f);
        for (int64_t j = 0; j < n; ++j) {
            a[(size_t) j] = score_row(0)[j] + score_row(1)[j] + score_row(2)[j];
            b[(size_t) j] = score_row(3)[j] + score_row(4)[j] + score_row(5)[j];
        }
        // The first three rows summed are the scores to bias, the last three the contrast. When
        // the bias is off or declines, the sums stay as they are and are still ranked.
        moe_router_bias_apply(a.data(), b.data(), (int32_t) n);
        order.resize((size_t) n);
        for (int64_t j = 0; j < n; ++j) {
            order[(size_t) j] = (int32_t) j;
        }
        // Stable, so equal sums keep the lower expert index first and the order is the same on
        // every run.
        std::stable_sort(order.begin(), order.end(), [&](int32_t x, int32_t y) { return a[(size_t) x] > a[(size_t) y]; });
        moe_router_bias_record(order.data(), (int32_t) n, 8);
        for (int64_t g = 0; g < 6; ++g) {
            std::memcpy(rank_row(g), order.data(), (size_t) n * sizeof(int32_t));
        }
    } else if (mode == 1 && (rows == 2 || rows == 4 || rows == 6)) {
        // With 4 rows, row 2 takes the ranking of row 0 and row 3 that of row 1.
        for (int64_t g = rows / 2; g < rows; ++g) {
            std::memcpy(rank_row(g), rank_row(g - rows / 2), (size_t) n * sizeof(int32_t));
        }
    }
}
