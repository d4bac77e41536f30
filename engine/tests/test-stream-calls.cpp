// What the loading and clearing exports ask of the expert stream, recorded by
// a fake stream: the calls, their order and their arguments.
#include "corvane_llama_moe.h"

#include "fake-expert-stream.h"
#include "loading/gguf-prescan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

// Checks the engine's loading and clearing exports through a fake stream that logs each call as a
// string, name first and arguments after it. A test loads a small model with cv_g72_02 and
// compares the log with what it expects: shape() gives the order of the call names,
// starting_with() the arguments of one call. Engine and fake are shared by the tests, so the
// fixture unloads and empties the log around them. Statistics go the other way: a test writes them
// into the fake and reads them back from the exports' output arrays.
const std::string kStories = std::string(CORVANE_TEST_MODELS_DIR) + "/stories260K.gguf";
const std::string kMoe     = std::string(CORVANE_BUILD_DIR) + "/test-models/engine-moe-f32.gguf";
const std::string kFused   = std::string(CORVANE_BUILD_DIR) + "/test-models/engine-moe-fused-f32.gguf";

// The match is at the start of the string only, since rfind with position 0 looks no further.
std::vector<std::string> starting_with(const std::vector<std::string> & calls, const std::string & prefix) {
    std::vector<std::string> out;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
                 [&](const std::string & c) { return c.rfind(prefix, 0) == 0; });
    return out;
}

// The call names in order, with runs of the same name folded into one.
std::vector<std::string> shape(const std::vector<std::string> & calls) {
    std::vector<std::string> out;
    for (const auto & c : calls) {
        // A call without arguments has no space: find gives npos and substr keeps the whole
        // string, so "close" stays as it is while "open 1" becomes "open".
        const std::string name = c.substr(0, c.find(' '));
        if (out.empty() || out.back() != name) out.push_back(name);
    }
    return out;
}

class StreamCalls : public ::testing::Test {
protected:
    void SetUp() override {
        // An unload can log calls of its own, so the log is emptied after it and the test sees
        // just what it caused itself. The budget of 0 undoes one stored by an earlier test.
        cv_g72_15();
        cv_g72_01(0);
        fake_stream().calls.clear();
        fake_stream().stats = expert_stream_stats{};
    }
    void TearDown() override { cv_g72_15(); }
};

TEST_F(StreamCalls, StreamedMixtureOfExpertsLoad) {
    // The expected offsets and sizes come from a prescan of the same file, so none of them is
    // written into the test.
    gguf_prescan scan;
    ASSERT_TRUE(gguf_prescan_file(kMoe.c_str(), scan));
    // The budget goes in as MiB and reaches the pool in bytes: 16 * 1024 * 1024 = 16777216, the
    // second number of the pool call below.
    cv_g72_01(16);
    // Set before the load, because get_stats is the load's last call and its values end up in s.
    fake_stream().stats.active = 1;
    fake_stream().stats.handles_passed = 8;
    fake_stream().stats.working_set_mib = 55.5;
    std::array<double, 12> s{};
    ASSERT_EQ(cv_g72_02(kMoe.c_str(), 0, 2, 1, nullptr, 0, s.data()), 0);
    const auto & calls = fake_stream().calls;

    EXPECT_EQ(shape(calls), (std::vector<std::string>{"close", "set_loading", "prepare_model_params", "set_loading",
                                                     "model_mapped", "open", "range", "layer", "pool", "pin",
                                                     "get_stats"}));
    // The flag is up while the model parameters are prepared and down again before model_mapped.
    EXPECT_EQ(starting_with(calls, "set_loading"), (std::vector<std::string>{"set_loading 1", "set_loading 0"}));
    EXPECT_EQ(starting_with(calls, "prepare_model_params"),
              (std::vector<std::string>{"prepare_model_params load_mode=1 extra_bufts=0"}));
    EXPECT_EQ(starting_with(calls, "open"), (std::vector<std::string>{"open 1"}));
    EXPECT_EQ(starting_with(calls, "range").size(), scan.expert_ranges.size());
    EXPECT_EQ(starting_with(calls, "range").front(), "range " + std::to_string(scan.expert_ranges[0].offset) + " " +
                                                         std::to_string(scan.expert_ranges[0].bytes));
    const auto layers = starting_with(calls, "layer");
    ASSERT_EQ(layers.size(), 2u);
    const auto & l0 = scan.layers[0];
    // Separate tensors give three pairs of offset and slice, in the order gate, up, down.
    EXPECT_EQ(layers[0], "layer " + std::to_string(l0.gate.offset) + " " + std::to_string(l0.gate.slice) + " " +
                             std::to_string(l0.up.offset) + " " + std::to_string(l0.up.slice) + " " +
                             std::to_string(l0.down.offset) + " " + std::to_string(l0.down.slice));
    EXPECT_EQ(starting_with(calls, "pool"),
              (std::vector<std::string>{"pool " + std::to_string(scan.max_slice) + " 16777216"}));
    const auto pins = starting_with(calls, "pin");
    ASSERT_EQ(pins.size(), scan.dense_ranges.size());
    std::vector<uint64_t> pinned;
    // substr(4) drops "pin " and stoull stops at the first character that is no digit, so just the
    // first number is kept.
    for (const auto & p : pins) pinned.push_back(std::stoull(p.substr(4)));
    EXPECT_TRUE(std::is_sorted(pinned.begin(), pinned.end())) << "dense ranges pinned in file order";

    EXPECT_EQ(s[0], 1.0);
    EXPECT_EQ(s[1], 8.0);
    EXPECT_EQ(s[10], 55.5);
    EXPECT_EQ(s[11], 0.0);
}

TEST_F(StreamCalls, FusedExpertsRegisterGateUpAndDown) {
    gguf_prescan scan;
    ASSERT_TRUE(gguf_prescan_file(kFused.c_str(), scan));
    std::array<double, 12> s{};
    ASSERT_EQ(cv_g72_02(kFused.c_str(), 0, 2, 1, nullptr, 0, s.data()), 0);
    const auto layers = starting_with(fake_stream().calls, "layer");
    ASSERT_EQ(layers.size(), 2u);
    const auto & l0 = scan.layers[0];
    // Gate and up share one tensor here, so two pairs are registered and the third is filled with
    // zeros.
    EXPECT_EQ(layers[0], "layer " + std::to_string(l0.gate_up.offset) + " " + std::to_string(l0.gate_up.slice) + " " +
                             std::to_string(l0.down.offset) + " " + std::to_string(l0.down.slice) + " 0 0");
    EXPECT_EQ(starting_with(fake_stream().calls, "pool").front(), "pool " + std::to_string(scan.max_slice) + " 0")
        << "no stored budget: the pool takes its default";
}

// With 0 as the fourth argument the expert ranges are still announced, but no layer, pool or pin
// call follows. The two set_loading calls have nothing between them, so shape() folds them into
// one.
TEST_F(StreamCalls, NotStreamedStillRegistersRanges) {
    std::array<double, 12> s{};
    ASSERT_EQ(cv_g72_02(kMoe.c_str(), 0, 2, 0, nullptr, 0, s.data()), 0);
    EXPECT_EQ(shape(fake_stream().calls),
              (std::vector<std::string>{"close", "set_loading", "model_mapped", "open", "range", "get_stats"}));
    EXPECT_EQ(starting_with(fake_stream().calls, "set_loading"),
              (std::vector<std::string>{"set_loading 0", "set_loading 0"}));
    EXPECT_EQ(starting_with(fake_stream().calls, "open"), (std::vector<std::string>{"open 0"}));
}

// Streaming is asked for, yet a model without experts brings no range, layer, pool or pin call.
TEST_F(StreamCalls, DenseModelRegistersNothing) {
    std::array<double, 12> s{};
    ASSERT_EQ(cv_g72_02(kStories.c_str(), 0, 2, 1, nullptr, 0, s.data()), 0);
    EXPECT_EQ(shape(fake_stream().calls),
              (std::vector<std::string>{"close", "set_loading", "model_mapped", "open", "get_stats"}));
}

TEST_F(StreamCalls, FailedLoadDropsTheLoadingFlagAndClosesTheStream) {
    std::array<double, 12> s{};
    // A good load comes first, so that the failing one has a model to release: model_releasing and
    // the first close belong to that model, the second close to the failed load.
    ASSERT_EQ(cv_g72_02(kMoe.c_str(), 0, 2, 1, nullptr, 0, s.data()), 0);
    fake_stream().calls.clear();
    // A regular file that is no model: the library itself refuses it.
    const std::string broken = testing::TempDir() + "stream-calls-not-a-model.gguf";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the load opens it.
    std::ofstream(broken) << "plain text, not a GGUF file\n";
    EXPECT_EQ(cv_g72_02(broken.c_str(), 0, 2, 1, nullptr, 0, s.data()), -2);
    std::remove(broken.c_str());
    EXPECT_EQ(shape(fake_stream().calls),
              (std::vector<std::string>{"model_releasing", "close", "set_loading", "close"}));
    EXPECT_EQ(starting_with(fake_stream().calls, "set_loading"),
              (std::vector<std::string>{"set_loading 0", "set_loading 0"}))
        << "an unreadable file has no experts to stream";
}

TEST_F(StreamCalls, ClearUnloadAndLiveStatistics) {
    std::array<double, 12> s{};
    ASSERT_EQ(cv_g72_02(kStories.c_str(), 0, 2, 0, nullptr, 0, s.data()), 0);
    fake_stream().calls.clear();
    cv_g72_20_reset_kv();
    EXPECT_TRUE(fake_stream().calls.empty()) << "reset keeps the expert cache";
    cv_g72_14();
    EXPECT_EQ(fake_stream().calls, (std::vector<std::string>{"clear"}));
    fake_stream().calls.clear();
    cv_g72_15();
    EXPECT_EQ(fake_stream().calls, (std::vector<std::string>{"model_releasing", "close"}));

    // Bytes come back as MiB: 3 * 1024 * 1024 gives 3.0. The model is already unloaded, and the
    // statistics are still answered.
    fake_stream().stats.bytes_read = 3 * 1024 * 1024;
    fake_stream().stats.avg_mib_s = 12.5;
    std::array<double, 8> live{};
    cv_g72_16(live.data());
    EXPECT_EQ(live[5], 3.0);
    EXPECT_EQ(live[6], 12.5);

    fake_stream().stats.pct_served = 140.0;
    fake_stream().stats.slab_mib = 260.0;
    fake_stream().stats.experts_read = 7;
    std::array<double, 6> moe{};
    cv_g72_24_last_moe_turn_stats(moe.data());
    // The served share of 140 is capped at 100. The first two values are still those set for the
    // live statistics above.
    EXPECT_EQ(moe, (std::array<double, 6>{3.0, 12.5, 100.0, 260.0, 0.0, 7.0}));
}

}  // namespace
