// The frame under the exports: the log sink, the mutex, the stop flag and the
// chunked decode.
#include "corvane_llama_moe.h"

#include "state/engine-mutex.h"
#include "state/engine-state.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

const std::string kStories = std::string(CORVANE_TEST_MODELS_DIR) + "/stories260K.gguf";

TEST(EngineFrame, LogSinkPassesOnlyErrors) {
    struct row { ggml_log_level level; const char * text; std::string out; };
    const row rows[] = {
        {GGML_LOG_LEVEL_ERROR, "bad tensor\n", "[llama-err] bad tensor\n"},
        {GGML_LOG_LEVEL_ERROR, "no newline", "[llama-err] no newline"},
        {GGML_LOG_LEVEL_ERROR, nullptr, ""},
        {GGML_LOG_LEVEL_WARN, "warn\n", ""},
        {GGML_LOG_LEVEL_INFO, "info\n", ""},
        {GGML_LOG_LEVEL_DEBUG, "debug\n", ""},
        {GGML_LOG_LEVEL_CONT, "more\n", ""},
    };
    for (const auto & r : rows) {
        testing::internal::CaptureStderr();
        engine_log_callback(r.level, r.text, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.out) << static_cast<int>(r.level);
    }
}

TEST(EngineFrameDeathTest, RelockByTheOwnerEndsTheProcess) {
    // The threadsafe style starts the test binary again for the child and runs the statement
    // there, so the parent process never takes the mutex and later tests can lock it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            engine_lock held;
            cv_g72_14();  // a locking export called while the mutex is held
        },
        "engine mutex lock failed");
}

TEST(EngineFrame, StopCountsOnlyWhileATurnRuns) {
    cv_g72_13();
    EXPECT_FALSE(stop_requested()) << "no turn runs: the request is dropped";

    // Every export that ends or begins a turn drops a stop of the turn before.
    char cue[8];
    uint32_t codes[8];
    std::array<double, 10> stage{};
    struct row { const char * what; void (*call)(); };
    const row rows[] = {
        {"clear", [] { cv_g72_14(); }},
        {"reset", [] { cv_g72_20_reset_kv(); }},
        {"unload", [] { cv_g72_15(); }},
    };
    for (const row & r : rows) {
        SCOPED_TRACE(r.what);
        // turn_begin() marks a turn as running; without it the request on the next line would be
        // dropped and r.call() would have no stop to clear.
        turn_begin();
        cv_g72_13();
        EXPECT_TRUE(stop_requested());
        std::array<double, 8> live{};
        cv_g72_16(live.data());
        EXPECT_TRUE(stop_requested()) << "reading the live figures changes nothing";
        r.call();
        EXPECT_FALSE(stop_requested());
        // A second request after the call shows that the call ended the turn itself and did not
        // merely lower the flag.
        cv_g72_13();
        EXPECT_FALSE(stop_requested()) << "the turn is over";
    }
    turn_begin();
    cv_g72_13();
    // The analysis starts with a stop pending from the turn above; it drops that stop and leaves
    // no turn running when it returns.
    cv_g72_05("hello", 0, 0, cue, sizeof cue, codes, stage.data());
    EXPECT_FALSE(stop_requested());
    EXPECT_FALSE(g_turn_running.load()) << "the analysis is a turn of its own";
}

class ChunkedDecode : public ::testing::Test {
protected:
    void SetUp() override {
        std::array<double, 12> s{};
        // A failed load skips the test body, but TearDown still runs. Loading and unloading around
        // each test gives it an empty context.
        ASSERT_EQ(cv_g72_02(kStories.c_str(), 0, 2, 0, nullptr, 0, s.data()), 0);
        g_stop_flag.store(false);
    }
    void TearDown() override {
        g_stop_flag.store(false);
        cv_g72_15();
    }
    // Highest position held for sequence 0, or -1 when the sequence is empty.
    static llama_pos last_pos() { return llama_memory_seq_pos_max(llama_get_memory(g_engine.main_ctx), 0); }
};

TEST_F(ChunkedDecode, LongInputDecodesInChunks) {
    // The tokens split as 512 + 512 + 76, so the last position is 1099 and the last logits come
    // from the short third chunk.
    const std::vector<llama_token> tokens(1100, 403);  // more than two 512-token chunks
    EXPECT_EQ(decode_tokens(g_engine.main_ctx, tokens.data(), static_cast<int32_t>(tokens.size()), 0), 0);
    EXPECT_EQ(last_pos(), 1099);
    EXPECT_NE(llama_get_logits_ith(g_engine.main_ctx, -1), nullptr) << "logits of the very last token";
    // An empty decode is a success and not an error.
    EXPECT_EQ(decode_tokens(g_engine.main_ctx, tokens.data(), 0, 1100), 0);
}

TEST_F(ChunkedDecode, StopBeforeAChunkDecodesNothing) {
    const std::vector<llama_token> tokens(600, 403);
    g_stop_flag.store(true);
    // The flag is read before the first chunk too: -2 comes back with the sequence still empty.
    EXPECT_EQ(decode_tokens(g_engine.main_ctx, tokens.data(), static_cast<int32_t>(tokens.size()), 0), -2);
    EXPECT_EQ(last_pos(), -1);
}

TEST_F(ChunkedDecode, FeedTextAdvancesPositionAndHistory) {
    const llama_vocab * vocab = llama_model_get_vocab(g_engine.main_model);
    ASSERT_TRUE(feed_text(vocab, "Once upon a time"));
    const int32_t after_first = g_engine.position;
    EXPECT_GT(after_first, 0);
    // Position and history length move together from 0, one history entry for each token fed.
    EXPECT_EQ(g_engine.main_history.size(), static_cast<size_t>(after_first));
    EXPECT_NE(g_engine.main_history.front(), 1) << "no BOS added";
    EXPECT_FALSE(feed_text(vocab, ""));
    g_stop_flag.store(true);
    // The stop makes the decode fail, so neither position nor history may stay advanced unless the
    // decode has succeeded.
    EXPECT_FALSE(feed_text(vocab, " there was"));
    EXPECT_EQ(g_engine.position, after_first) << "a failed feed changes nothing";
    EXPECT_EQ(g_engine.main_history.size(), static_cast<size_t>(after_first));
}

}  // namespace
