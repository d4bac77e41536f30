// The decisions of a model load and the per-tensor rules of the GGUF pre-scan.
#include "loading/gguf-prescan.h"
#include "loading/load-rules.h"

#include <gtest/gtest.h>

namespace {

// Checks the load decisions and the pre-scan as plain functions, with tables of inputs and
// expected results and no model file. The load rules take settings and sizes as numbers; the
// pre-scan tests build a gguf_prescan through scan_of, one tensor at a time, then read its totals,
// ranges and layer records. In this first table, mode 1 streams any nonzero amount of expert
// bytes, mode 2 streams from the threshold upward, and modes 0, 3 and -1 do not stream.
TEST(LoadRules, StreamingDecision) {
    struct row { int32_t mode; uint64_t bytes; bool streams; };
    const row rows[] = {
        {1, 0, false}, {1, 1, true},
        {2, kStreamLargeExpertBytes - 1, false}, {2, kStreamLargeExpertBytes, true},
        {0, kStreamLargeExpertBytes, false}, {3, kStreamLargeExpertBytes, false}, {-1, 1, false},
    };
    for (const auto & r : rows) {
        EXPECT_EQ(load_streams_experts(r.mode, r.bytes), r.streams) << r.mode << " " << r.bytes;
    }
    // The literal is 1200 MiB, 1200 * 1048576. The rows above use the constant itself and would
    // follow a change to it, so only this line pins the value.
    EXPECT_EQ(kStreamLargeExpertBytes, 1258291200u);
}

// Setting -1 leaves the choice to the rule: 99 layers with a GPU and no streaming, otherwise 0.
// Streaming wins over an explicit 20, while a missing GPU does not.
TEST(LoadRules, GpuLayers) {
    struct row { int32_t setting; bool gpu, streaming; int32_t layers; };
    const row rows[] = {
        {-1, false, false, 0}, {-1, true, true, 0}, {-1, true, false, 99},
        {20, true, true, 0}, {20, false, false, 20}, {0, true, false, 0},
    };
    for (const auto & r : rows) {
        EXPECT_EQ(load_gpu_layers(r.setting, r.gpu, r.streaming), r.layers)
            << r.setting << " " << r.gpu << " " << r.streaming;
    }
}

// A thread setting of 0 or less falls back on the second argument, held to 1..8; an explicit one
// is capped at 16 instead.
TEST(LoadRules, ThreadsAndContext) {
    EXPECT_EQ(load_threads(0, 4), 4);
    EXPECT_EQ(load_threads(0, 12), 8);
    EXPECT_EQ(load_threads(-3, 0), 1);
    EXPECT_EQ(load_threads(40, 4), 16);
    EXPECT_EQ(load_threads(3, 64), 3);
    // Anything below 4096, negative values included, is raised to 4096.
    for (int32_t n : {0, 100, 3000, -5}) {
        EXPECT_EQ(load_main_ctx(n), 4096) << n;
    }
    EXPECT_EQ(load_main_ctx(8192), 8192);
    EXPECT_EQ(load_secondary_ctx(1000), 2048);
    EXPECT_EQ(load_secondary_ctx(4096), 4096);
    EXPECT_EQ(load_slab_budget_bytes(0), 0u);
    EXPECT_EQ(load_slab_budget_bytes(-2), 0u);
    // 8192 * 1048576 is 2^33, which would wrap to 0 in 32 bits.
    EXPECT_EQ(load_slab_budget_bytes(8192), 8589934592ull) << "computed in 64 bits";
}

// For expert tensors ne[2] is the number of experts, so one slice is size / ne[2].
struct tensor { const char * name; int64_t ne[4]; uint64_t size, offset; };

// Tensors are added in list order, which the front() and back() checks on the ranges rely on.
gguf_prescan scan_of(std::initializer_list<tensor> tensors) {
    gguf_prescan scan;
    for (const auto & t : tensors) {
        gguf_prescan_add_tensor(scan, t.name, t.ne, t.size, t.offset);
    }
    return scan;
}

TEST(Prescan, ExpertAndDenseTensors) {
    const gguf_prescan scan = scan_of({
        {"token_embd.weight", {64, 100, 1, 1}, 25600, 1000},
        {"blk.0.attn_q.weight", {64, 64, 1, 1}, 16384, 26600},
        {"blk.0.ffn_gate_exps.weight", {64, 128, 8, 1}, 262144, 50000},
        {"blk.0.ffn_up_exps.weight", {64, 128, 8, 1}, 262144, 400000},
        {"blk.0.ffn_down_exps.weight", {128, 64, 8, 1}, 262144, 700000},
        {"blk.1.ffn_gate_up_exps.weight", {64, 256, 4, 1}, 524288, 1000000},
        {"blk.1.ffn_down_exps.weight", {128, 64, 4, 1}, 131072, 1600000},
        {"blk.2.ffn_up_exps.weight", {64, 128, 2, 1}, 65536, 1800000},
        {"blk.2.ffn_down_exps.weight", {128, 64, 2, 1}, 65536, 1900000},
        {"blk.600.ffn_up_exps.weight", {64, 128, 16, 1}, 1048576, 2000000},
        {"blk.3.ffn_gate_inp.weight", {64, 8, 1, 1}, 2048, 3100000},
        {"blk.3.one_exps.weight", {64, 1, 8, 1}, 2048, 3200000},  // ne[1] == 1: dense
        {"output_norm.weight", {64, 1, 1, 1}, 0, 3300000},
    });
    EXPECT_EQ(scan.expert_ranges.size(), 8u);
    EXPECT_EQ(scan.expert_ranges.front().offset, 50000u);
    EXPECT_EQ(scan.expert_ranges.back().offset, 2000000u);
    EXPECT_EQ(scan.expert_bytes, 262144u * 3 + 524288 + 131072 + 65536 * 2 + 1048576);
    EXPECT_EQ(scan.max_experts, 16);
    EXPECT_EQ(scan.max_slice, 131072u);  // the fused tensor: 524288 / 4
    // token_embd is part of this sum although it gets no range below, so the byte total and the
    // ranges cover different sets.
    EXPECT_EQ(scan.dense_bytes, 25600u + 16384 + 2048 + 2048);
    ASSERT_EQ(scan.dense_ranges.size(), 3u) << "token_embd and empty tensors are not pinned";
    EXPECT_EQ(scan.dense_ranges[0].offset, 26600u);

    EXPECT_EQ(scan.layers[0].gate.offset, 50000u);
    // 262144 bytes over 8 experts.
    EXPECT_EQ(scan.layers[0].gate.slice, 32768u);
    EXPECT_EQ(scan.layers[0].down.offset, 700000u);
    EXPECT_EQ(scan.layers[1].gate_up.offset, 1000000u);
    EXPECT_EQ(scan.layers[1].gate_up.slice, 131072u);
    // An offset of 0 stands for a tensor that was not recorded: layer 1 has the fused gate_up
    // instead of a separate gate.
    EXPECT_EQ(scan.layers[1].gate.offset, 0u);
    EXPECT_EQ(scan.layers[2].up.offset, 1800000u);
    EXPECT_EQ(scan.layers[2].gate.offset, 0u);
    for (const auto & l : scan.layers) {
        EXPECT_NE(l.up.offset, 2000000u) << "layer 600 counts but is not a layer record";
    }
}

// A negative layer, a layer that is no number, a suffix other than .weight and a name that does
// not start with blk still count as expert ranges, but none may land in a layer record.
TEST(Prescan, OddLayerNamesCountButRecordNothing) {
    const gguf_prescan scan = scan_of({
        {"blk.-1.ffn_up_exps.weight", {64, 128, 8, 1}, 8, 10},
        {"blk.x.ffn_up_exps.weight", {64, 128, 8, 1}, 8, 20},
        {"blk.4.ffn_up_exps.bias", {64, 128, 8, 1}, 8, 30},
        {"xblk.4.ffn_up_exps.weight", {64, 128, 8, 1}, 8, 40},
    });
    EXPECT_EQ(scan.expert_ranges.size(), 4u);
    for (const auto & l : scan.layers) {
        EXPECT_EQ(l.up.offset, 0u);
    }
}

}  // namespace
