// Loading real and generated models through the exports: the bad-input table,
// the statistics slots, the description, the harmony header prefill and the
// chat-template rendering.
#include "corvane_llama_moe.h"

#include "prompt/chat-template.h"
#include "prompt/harmony.h"
#include "loading/model-file-checks.h"
#include "state/engine-state.h"

#include <gguf.h>

#include <gtest/gtest.h>

#include "stats-arrays.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Runs the main load (cv_g72_02) and the secondary load (cv_g72_03) on real, generated and damaged
// GGUF files, then compares the result code, the statistics, the description buffer and the state
// left in g_engine. That state is global and outlives a test, so ModelLoad empties both slots
// after each one, and several checks rely on starting from empty slots. Output arrays start from a
// sentinel where a test must tell a written slot from an untouched one. The shape tests take two
// routes: with_field writes a real file with one bad field for both loads to refuse, while
// ShapeFields calls the range checks directly.
const std::string kModels    = CORVANE_TEST_MODELS_DIR;
const std::string kGenerated = std::string(CORVANE_BUILD_DIR) + "/test-models/";
const std::string kStories   = kModels + "/stories260K.gguf";
const std::string kTiny      = kGenerated + "engine-dense-1layer.gguf";
const std::string kLegacy    = kGenerated + "engine-gguf-v1.gguf";
const std::string kChatml    = kGenerated + "engine-dense-chatml.gguf";
const std::string kHarmony   = kGenerated + "engine-dense-harmony.gguf";
const std::string kMoe       = kGenerated + "engine-moe-f32.gguf";
const std::string kMoeFused  = kGenerated + "engine-moe-fused-f32.gguf";

using stats_arrays::kSentinel;

// The damaged files are built once for the suite and only read by the tests, so the folder is
// static. The process id in its name keeps two runs on one machine from deleting each other's
// files.
class ModelLoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = fs::temp_directory_path() / ("engine-model-load-" + std::to_string(::getpid()));
        fs::create_directories(scratch_);
        std::ofstream(scratch_ / "not-a-model.gguf") << "this is plain text, not a GGUF file\n";
        // A real model cut in half: the header reads, the tensor data does not.
        std::ifstream in(kStories, std::ios::binary);
        // The extra parentheses around the first iterator matter: without them this line would
        // declare a function instead of a vector.
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(scratch_ / "truncated.gguf", std::ios::binary).write(bytes.data(), bytes.size() / 2);
        // The magic, the version and the two counts fill exactly 24 bytes, so this file announces
        // metadata and tensors and ends before the first of them.
        std::ofstream(scratch_ / "header-only.gguf", std::ios::binary).write(bytes.data(), 24);
        // Nothing ever writes to it: an open for reading would wait forever.
        ASSERT_EQ(::mkfifo((scratch_ / "model.fifo").c_str(), 0600), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(scratch_); }
    // cv_g72_15 empties the main slot and cv_g72_04 the secondary one. SecondaryStatisticsSlots
    // expects a null main_model without unloading anything itself, so it depends on this.
    void TearDown() override {
        cv_g72_15();
        cv_g72_04();
    }
    static std::string scratch(const char * name) { return (scratch_ / name).string(); }
    static fs::path scratch_;
};
fs::path ModelLoad::scratch_;

using stats_arrays::all_zero;
using stats_arrays::filled;

TEST_F(ModelLoad, BadInputIsRefusedWithNothingLoaded) {
    // One name of 5000 bytes exceeds both usual Linux limits, 255 for a name and 4096 for a whole
    // path.
    const std::string too_long(5000, 'a');
    struct row { const char * what; std::string path; bool null_path, null_stats; int32_t result; };
    // The result column also selects the state expected afterwards: -1 is a null argument and
    // leaves the loaded models in place, -2 is a path that gives no usable model and empties both
    // slots. The path text is ignored where null_path is set.
    const row rows[] = {
        {"null path", "", true, false, -1},
        {"null stats", kStories, false, true, -1},
        {"empty path", "", false, false, -2},
        {"over-long path", too_long, false, false, -2},
        {"missing file", kModels + "/no-such-model.gguf", false, false, -2},
        {"directory", kModels, false, false, -2},
        {"not GGUF", scratch("not-a-model.gguf"), false, false, -2},
        {"GGUF v1", kLegacy, false, false, -2},
        {"truncated", scratch("truncated.gguf"), false, false, -2},
        {"header only", scratch("header-only.gguf"), false, false, -2},
        {"fifo", scratch("model.fifo"), false, false, -2},
        {"character device", "/dev/zero", false, false, -2},
    };
    for (const auto & r : rows) {
        SCOPED_TRACE(r.what);
        // A loaded model first, so that a failure is seen to leave the slot empty.
        std::array<double, 12> ok{};
        ASSERT_EQ(cv_g72_02(kStories.c_str(), 0, 1, 0, nullptr, 0, ok.data()), 0);
        std::array<double, 8> ok2{};
        ASSERT_EQ(cv_g72_03(kStories.c_str(), 0, 1, nullptr, 0, ok2.data()), 0);

        const char * path = r.null_path ? nullptr : r.path.c_str();
        // Both loads get this same buffer, so finding "untouched" at the end proves that neither
        // of them wrote to it.
        char desc[32] = "untouched";
        auto main_stats = filled<12>();
        EXPECT_EQ(cv_g72_02(path, 4096, 1, 1, desc, sizeof desc, r.null_stats ? nullptr : main_stats.data()),
                  r.result);
        auto sec_stats = filled<8>();
        EXPECT_EQ(cv_g72_03(path, 2048, 1, desc, sizeof desc, r.null_stats ? nullptr : sec_stats.data()),
                  r.result);
        if (r.result == -1) {
            // Refused before anything was touched: the loaded models stay.
            EXPECT_EQ(main_stats[0], kSentinel);
            EXPECT_STREQ(desc, "untouched");
            EXPECT_NE(g_engine.main_model, nullptr);
            EXPECT_NE(g_engine.sec_model, nullptr);
        } else {
            // A refusal with -2 still writes its outputs: every slot becomes zero and the
            // description an empty string, so a caller that reads them finds no values of the
            // model that was loaded before.
            EXPECT_TRUE(all_zero(main_stats));
            EXPECT_TRUE(all_zero(sec_stats));
            EXPECT_STREQ(desc, "");
            EXPECT_EQ(g_engine.main_model, nullptr);
            EXPECT_EQ(g_engine.main_ctx, nullptr);
            EXPECT_EQ(g_engine.sec_model, nullptr);
            EXPECT_EQ(g_engine.sec_ctx, nullptr);
            EXPECT_TRUE(g_engine.sec_path.empty());
        }
    }
}

// Small context sizes are raised to a floor that differs by slot: 0, -5 and 100 all end as 4096 in
// the main context and 2048 in the secondary one, while the 8192 requested last is kept. Thread
// counts of 0 and -1 must not fail the load either.
TEST_F(ModelLoad, SizesAndCapacitiesAtOrBelowZero) {
    struct row { int32_t n_ctx, n_threads, offload, desc_cap; };
    const row rows[] = {{0, 0, 0, 0}, {-5, -1, -1, -3}, {100, 40, 3, 1}};
    for (const auto & r : rows) {
        SCOPED_TRACE(testing::Message() << r.n_ctx << " " << r.n_threads << " " << r.desc_cap);
        char desc[8] = "keep";
        auto stats = filled<12>();
        ASSERT_EQ(cv_g72_02(kStories.c_str(), r.n_ctx, r.n_threads, r.offload, desc, r.desc_cap, stats.data()), 0);
        EXPECT_EQ(llama_n_ctx(g_engine.main_ctx), 4096u);
        // A capacity of 1 has room for the terminator alone, so "keep" becomes "". With 0 or -3
        // the buffer must not be written at all.
        EXPECT_STREQ(desc, r.desc_cap > 0 ? "" : "keep");
        auto sec = filled<8>();
        ASSERT_EQ(cv_g72_03(kStories.c_str(), r.n_ctx, r.n_threads, desc, r.desc_cap, sec.data()), 0);
        EXPECT_EQ(llama_n_ctx(g_engine.sec_ctx), 2048u);
    }
    auto stats = filled<12>();
    // A null description is accepted even when its capacity is positive.
    ASSERT_EQ(cv_g72_02(kStories.c_str(), 8192, 2, 0, nullptr, 16, stats.data()), 0);
    EXPECT_EQ(llama_n_ctx(g_engine.main_ctx), 8192u);
}

TEST_F(ModelLoad, MainStatisticsSlots) {
    char desc[128];
    auto s = filled<12>();
    ASSERT_EQ(cv_g72_02(kStories.c_str(), 0, 2, 1, desc, sizeof desc, s.data()), 0);
    const double file_mib = static_cast<double>(fs::file_size(kStories)) / (1024.0 * 1024.0);
    EXPECT_EQ(s[0], 0.0) << "stream active";
    EXPECT_EQ(s[1], 0.0) << "probed handles";
    // Slot 2 counts parameters in billions. Scaled back by 1e9 it may differ from the library's
    // count by one parameter at most, which leaves room for floating-point rounding.
    EXPECT_NEAR(s[2] * 1e9, static_cast<double>(llama_model_n_params(g_engine.main_model)), 1.0);
    EXPECT_GT(s[2], 0.0);
    EXPECT_NEAR(s[3], static_cast<double>(llama_model_size(g_engine.main_model)) / 1048576.0, 1e-9);
    EXPECT_EQ(s[4], 0.0) << "no expert tensors";
    // Slot 5 is the MiB of dense tensors. In a model without experts that is nearly the whole
    // file, but it stays below the file size because the metadata and the vocabulary take space
    // too.
    EXPECT_GT(s[5], 0.8 * file_mib);
    EXPECT_LT(s[5], file_mib);
    EXPECT_EQ(s[6], 5.0);
    EXPECT_EQ(s[7], 0.0);
    EXPECT_EQ(s[8], 0.0);
    EXPECT_GT(s[9], 0.0);
    EXPECT_GT(s[10], 1.0) << "working set";
    EXPECT_EQ(s[11], 0.0);
    // A dense model leaves 4 here although slot 8 reports 0 experts used. MixtureOfExpertsPrescan
    // sees the model's own 2 in both places.
    EXPECT_EQ(g_engine.experts_per_token, 4);
    EXPECT_GT(std::string(desc).size(), 0u);
    EXPECT_FALSE(g_engine.harmony);
    EXPECT_TRUE(g_engine.main_history.empty());
    EXPECT_EQ(g_engine.position, 0);
    EXPECT_EQ(g_engine.pending_token, -1);
    EXPECT_EQ(g_engine.main_sampler, nullptr);

    // The description is cut to capacity - 1 and NUL-terminated.
    char small[5] = {'x', 'x', 'x', 'x', 'x'};
    ASSERT_EQ(cv_g72_02(kStories.c_str(), 0, 2, 0, small, sizeof small, s.data()), 0);
    EXPECT_EQ(std::string(small), std::string(desc).substr(0, 4));
}

TEST_F(ModelLoad, SecondaryStatisticsSlots) {
    char desc[128];
    auto s = filled<8>();
    ASSERT_EQ(cv_g72_03(kTiny.c_str(), 0, 2, desc, sizeof desc, s.data()), 0);
    // The slots are numbered differently from the main load's: parameters, MiB and layers sit at
    // 0, 1 and 2 here, but at 2, 3 and 6 there.
    EXPECT_NEAR(s[0] * 1e9, static_cast<double>(llama_model_n_params(g_engine.sec_model)), 1.0);
    EXPECT_NEAR(s[1], static_cast<double>(llama_model_size(g_engine.sec_model)) / 1048576.0, 1e-9);
    EXPECT_EQ(s[2], 1.0);
    EXPECT_EQ(s[3], 0.0);
    EXPECT_GT(s[4], 0.0);
    EXPECT_GT(s[5], 1.0);
    EXPECT_EQ(s[6], 0.0);
    EXPECT_EQ(s[7], 0.0);
    EXPECT_EQ(g_engine.sec_path, kTiny);
    EXPECT_EQ(g_engine.main_model, nullptr) << "the secondary load leaves the main slot alone";
    cv_g72_04();
    EXPECT_EQ(g_engine.sec_model, nullptr);
    EXPECT_TRUE(g_engine.sec_path.empty());
}

TEST_F(ModelLoad, MixtureOfExpertsPrescan) {
    struct row { const std::string & path; double max_experts, used; };
    const row rows[] = {{kMoe, 8, 2}, {kMoeFused, 8, 2}};
    for (const auto & r : rows) {
        SCOPED_TRACE(r.path);
        auto s = filled<12>();
        // The third number asks for streaming. MainStatisticsSlots passes the same 1 with a dense
        // model and slot 0 stays 0, so both the request and expert tensors are needed to turn the
        // stream on.
        ASSERT_EQ(cv_g72_02(r.path.c_str(), 0, 2, 1, nullptr, 0, s.data()), 0);
        EXPECT_EQ(s[0], 1.0) << "a streamed main load of a MoE model turns the stream on";
        EXPECT_GT(s[4], 0.0) << "expert MiB";
        EXPECT_GT(s[5], 0.0) << "dense MiB";
        // Expert and dense tensors split the model with nothing left out or counted twice, so the
        // two parts add up to the library's own size, within about 10 KiB.
        EXPECT_NEAR(s[4] + s[5], static_cast<double>(llama_model_size(g_engine.main_model)) / 1048576.0, 0.01);
        EXPECT_EQ(s[6], 2.0);
        EXPECT_EQ(s[7], r.max_experts);
        EXPECT_EQ(s[8], r.used);
        EXPECT_EQ(g_engine.experts_per_token, static_cast<int32_t>(r.used));
    }
}

TEST_F(ModelLoad, HarmonyModelHoldsTheHeaderAfterLoad) {
    auto s = filled<12>();
    ASSERT_EQ(cv_g72_02(kHarmony.c_str(), 0, 2, 0, nullptr, 0, s.data()), 0);
    EXPECT_TRUE(g_engine.harmony);
    EXPECT_EQ(g_engine.position, 0) << "the first turn sets the position";

    const std::string header = harmony_system_header("low");
    const llama_vocab * vocab = llama_model_get_vocab(g_engine.main_model);
    // Sized for one token per byte of text plus a few special tokens. If that were too small,
    // llama_tokenize would return a negative count and the assertion on n would stop the test
    // before the resize.
    std::vector<llama_token> expected(header.size() + 8);
    const int n = llama_tokenize(vocab, header.data(), static_cast<int32_t>(header.size()), expected.data(),
                                 static_cast<int32_t>(expected.size()), true, true);
    ASSERT_GT(n, 0);
    expected.resize(static_cast<size_t>(n));
    EXPECT_EQ(g_engine.main_history, expected);

    // Another model in the slot: the header is gone with the old model.
    ASSERT_EQ(cv_g72_02(kChatml.c_str(), 0, 2, 0, nullptr, 0, s.data()), 0);
    EXPECT_FALSE(g_engine.harmony);
    EXPECT_TRUE(g_engine.main_history.empty());
}

// Three levels of clearing: cv_g72_20_reset_kv empties the history, the position and the pending
// token but keeps the answer; cv_g72_14 drops the answer and the pending token but keeps the
// position; cv_g72_15 unloads the model itself.
TEST_F(ModelLoad, ClearAndResetWithAModel) {
    auto s = filled<12>();
    ASSERT_EQ(cv_g72_02(kHarmony.c_str(), 0, 2, 0, nullptr, 0, s.data()), 0);
    ASSERT_FALSE(g_engine.main_history.empty());
    g_engine.answer = "kept by reset";
    g_engine.pending_token = 5;  // as if a turn were pending
    g_engine.position = 9;
    cv_g72_20_reset_kv();
    EXPECT_TRUE(g_engine.main_history.empty());
    EXPECT_EQ(g_engine.position, 0);
    EXPECT_EQ(g_engine.pending_token, -1);
    EXPECT_EQ(g_engine.answer, "kept by reset");

    // The reset has just put both fields back to their empty values. They are set again so that
    // the next checks can tell what cv_g72_14 changes from what it leaves alone.
    g_engine.pending_token = 5;
    g_engine.position = 9;
    cv_g72_14();
    EXPECT_TRUE(g_engine.answer.empty());
    EXPECT_EQ(g_engine.pending_token, -1) << "a cleared cache ends the pending turn";
    EXPECT_EQ(g_engine.position, 9);
    EXPECT_NE(g_engine.main_ctx, nullptr);

    cv_g72_15();
    EXPECT_EQ(g_engine.main_model, nullptr);
    EXPECT_EQ(g_engine.main_ctx, nullptr);
    EXPECT_FALSE(g_engine.harmony);
}

TEST_F(ModelLoad, ChatTemplateRendering) {
    auto s = filled<12>();
    const std::vector<llama_chat_message> chat = {{"system", "Be brief."}, {"user", "Hi"}};
    const std::string chatml =
        "<|im_start|>system\nBe brief.<|im_end|>\n<|im_start|>user\nHi<|im_end|>\n<|im_start|>assistant\n";

    ASSERT_EQ(cv_g72_02(kStories.c_str(), 0, 2, 0, nullptr, 0, s.data()), 0);
    EXPECT_EQ(chat_template_apply(g_engine.main_model, chat, 64), chatml) << "no template: ChatML";

    ASSERT_EQ(cv_g72_02(kChatml.c_str(), 0, 2, 0, nullptr, 0, s.data()), 0);
    EXPECT_EQ(chat_template_apply(g_engine.main_model, chat, 64), chatml);

    // Longer than the first buffer of 2 * hint + 512 bytes: rendered again, whole.
    const std::string long_text(3000, 'w');
    // llama_chat_message holds bare pointers, so long_text has to outlive long_chat.
    const std::vector<llama_chat_message> long_chat = {{"user", long_text.c_str()}};
    // With a hint of 0 the first buffer is 512 bytes, while the result is 3000 bytes of text plus
    // 50 of markers.
    const std::string rendered = chat_template_apply(g_engine.main_model, long_chat, 0);
    EXPECT_EQ(rendered, "<|im_start|>user\n" + long_text + "<|im_end|>\n<|im_start|>assistant\n");
}

// A copy of the generated qwen3moe model with one shape field of its
// metadata replaced: what a corrupt or hostile download may hold.
std::string with_field(const std::string & key, uint32_t value) {
    gguf_init_params params{};
    // Only the metadata is parsed; the tensor bytes are copied unread from the file further down.
    params.no_alloc = true;
    gguf_context * ctx = gguf_init_from_file(kMoe.c_str(), params);
    EXPECT_NE(ctx, nullptr);
    if (ctx == nullptr) {
        // An empty path is the sign of failure that IsRefusedAtLoad checks before it loads
        // anything.
        return {};
    }
    // Where the tensor data starts in the source file. The rewritten metadata may have another
    // length, so its size cannot serve as the offset for reading the old file.
    const size_t data_offset = gguf_get_data_offset(ctx);
    gguf_set_val_u32(ctx, key.c_str(), value);
    // This size includes the padding up to the alignment, so the tensor data can follow directly.
    // Tensor offsets count from the start of the data and stay valid when the metadata grows or
    // shrinks.
    std::vector<char> meta(gguf_get_meta_size(ctx));
    gguf_get_meta_data(ctx, meta.data());
    gguf_free(ctx);

    std::ifstream in(kMoe, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const fs::path out = fs::temp_directory_path() /
                         ("engine-shape-" + std::to_string(::getpid()) + "-" + key + "-" + std::to_string(value) + ".gguf");
    std::ofstream f(out, std::ios::binary);
    f.write(meta.data(), static_cast<std::streamsize>(meta.size()));
    f.write(bytes.data() + data_offset, static_cast<std::streamsize>(bytes.size() - data_offset));
    // The stream is flushed and closed as the function returns, before the caller can open the
    // path. Removing the file is the caller's job.
    return out.string();
}

struct shape_row {
    const char * key;  // after "qwen3moe."
    uint32_t     value;
};

class ShapeFieldOutOfRange : public testing::TestWithParam<shape_row> {};

// Each of these made the library assert and abort the process at load; both
// loads refuse them and leave nothing loaded.
TEST_P(ShapeFieldOutOfRange, IsRefusedAtLoad) {
    const shape_row r = GetParam();
    const std::string path = with_field(std::string("qwen3moe.") + r.key, r.value);
    ASSERT_FALSE(path.empty());
    std::array<double, 12> main_stats{};
    EXPECT_EQ(cv_g72_02(path.c_str(), 0, 1, 0, nullptr, 0, main_stats.data()), -2);
    EXPECT_EQ(g_engine.main_model, nullptr);
    std::array<double, 8> sec_stats{};
    EXPECT_EQ(cv_g72_03(path.c_str(), 0, 1, nullptr, 0, sec_stats.data()), -2);
    EXPECT_EQ(g_engine.sec_model, nullptr);
    fs::remove(path);
}

// Several values sit just past a limit: 1u << 31 is the first that no longer fits a signed 32-bit
// integer, UINT32_MAX would turn into -1 there, and 9 is one more than the model's 8 experts. A
// rope.dimension_count of 8 is wrong only for this model's heads; the same 8 passes in
// WellFormedShapesPass.
INSTANTIATE_TEST_SUITE_P(
    Engine, ShapeFieldOutOfRange,
    testing::Values(shape_row{"block_count", 0}, shape_row{"block_count", 1u << 31},
                    shape_row{"block_count", UINT32_MAX}, shape_row{"expert_count", 0},
                    shape_row{"expert_count", 1u << 20}, shape_row{"expert_count", UINT32_MAX},
                    shape_row{"expert_used_count", 0}, shape_row{"expert_used_count", 9},
                    shape_row{"expert_used_count", UINT32_MAX}, shape_row{"rope.dimension_count", 8},
                    shape_row{"rope.dimension_count", 0}, shape_row{"attention.head_count", 0},
                    shape_row{"attention.head_count_kv", 0}),
    [](const testing::TestParamInfo<shape_row> & param_info) {
        std::string n = std::string(param_info.param.key) + "_" + std::to_string(param_info.param.value);
        // Test names may hold only letters, digits and underscores, so "rope.dimension_count" with
        // 8 becomes "rope_dimension_count_8". The value in the name keeps rows with the same key
        // distinct, as gtest requires.
        for (char & c : n) {
            c = (c == '.') ? '_' : c;
        }
        return n;
    });

// The range rules themselves: well-formed shapes pass.
TEST(ShapeFields, WellFormedShapesPass) {
    gguf_shape_fields dense;
    dense.arch = "gptneox";
    dense.block_count = 5, dense.embedding_length = 64, dense.head_count = 8, dense.head_count_kv = 4;
    dense.rope_dimensions = 4;  // partial rotary is fine where the graph does not assert a full one
    // An empty string means that nothing is refused.
    EXPECT_EQ(model_shape_refusal(dense), "");
    EXPECT_EQ(model_heads_refusal(dense), "");
    gguf_shape_fields moe = dense;
    // Besides the expert fields, the copy raises the rotary size from the partial 4 to the full
    // head size, 64 / 8 = 8.
    moe.arch = "qwen3moe", moe.rope_dimensions = 8, moe.expert_count = 8, moe.expert_used = {2}, moe.expert_tensors = 8;
    EXPECT_EQ(model_shape_refusal(moe), "");
    EXPECT_EQ(model_heads_refusal(moe), "");
    EXPECT_EQ(model_shape_refusal(gguf_shape_fields{}), "") << "absent fields are left to the library";
    EXPECT_EQ(model_heads_refusal(gguf_shape_fields{}), "");
}

}  // namespace
