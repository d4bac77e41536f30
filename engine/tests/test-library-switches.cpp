// Switches of the inference library that the engine leaves as they are: the
// device expert cache, which a CPU-only context refuses and a GPU one creates
// for experts kept in host memory, and the gathered-rows attention switch,
// which changes nothing.
#include "corvane_llama_moe.h"

#include "devices/device-choice.h"
#include "state/engine-state.h"

#include <ggml-backend.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kMoe = std::string(CORVANE_BUILD_DIR) + "/test-models/engine-moe-f32.gguf";

std::vector<float> probe_after_load() {
    std::array<double, 12> load{};
    EXPECT_EQ(cv_g72_02(kMoe.c_str(), 0, 2, 0, nullptr, 0, load.data()), 0);
    std::vector<float> logits(40000, 0.0f);
    std::array<double, 6> stats{};
    const int32_t n = cv_g72_12("Switches that stay stock", logits.data(), 40000, stats.data());
    EXPECT_GT(n, 0);
    logits.resize(static_cast<size_t>(std::max(n, 0)));
    return logits;
}

class LibrarySwitches : public ::testing::Test {
protected:
    void TearDown() override {
        ::unsetenv("LLAMA_KV_ROWS_DISABLE");
        cv_g72_15();
    }
};

// Everything the library logs while it lives (the engine's sink keeps errors only).
class library_log {
public:
    library_log() { llama_log_set(&library_log::collect, this); }
    ~library_log() { llama_log_set(engine_log_callback, nullptr); }
    const std::string & text() const { return text_; }

private:
    static void collect(ggml_log_level, const char * text, void * self) {
        static_cast<library_log *>(self)->text_ += text != nullptr ? text : "";
    }
    std::string text_;
};

TEST_F(LibrarySwitches, TheDeviceExpertCacheNeedsAGpu) {
    std::array<double, 12> load{};
    cv_g72_22_set_gpu_layers(0);  // a model on the CPU alone, whatever devices there are
    const int32_t loaded = cv_g72_02(kMoe.c_str(), 0, 2, 0, nullptr, 0, load.data());
    cv_g72_22_set_gpu_layers(-1);
    ASSERT_EQ(loaded, 0) << "the engine asks for no cache";
    llama_context_params p = llama_context_default_params();
    p.n_ctx          = 512;
    p.moe_cache_size = size_t{64} << 20;
    testing::internal::CaptureStderr();
    llama_context * ctx = llama_init_from_model(g_engine.main_model, p);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctx, nullptr);
    EXPECT_NE(log.find("MoE cache requires a GPU backend"), std::string::npos) << log;
    if (ctx != nullptr) {
        llama_free(ctx);
    }
}

// Layers on the GPU with their experts kept in host memory: the cache is
// created exactly when the library found a GPU, and counts its hits.
TEST_F(LibrarySwitches, TheDeviceExpertCacheServesHostExperts) {
    std::array<double, 12> load{};
    ASSERT_EQ(cv_g72_02(kMoe.c_str(), 0, 2, 0, nullptr, 0, load.data()), 0) << "registers the back ends";
    cv_g72_15();
    const bool gpu = devices_gpu_present();
    std::vector<ggml_backend_dev_t> devices = devices_for_layers(99);
    const llama_model_tensor_buft_override host_experts[] = {
        {"_exps", ggml_backend_dev_buffer_type(ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU))},
        {nullptr, nullptr}};
    llama_model_params mp = llama_model_default_params();
    mp.devices               = devices.data();
    mp.n_gpu_layers          = 99;
    mp.tensor_buft_overrides = host_experts;
    llama_model * model = llama_model_load_from_file(kMoe.c_str(), mp);
    ASSERT_NE(model, nullptr);
    llama_context_params cp = llama_context_default_params();
    cp.n_ctx          = 512;
    cp.n_threads      = 2;
    cp.moe_cache_size = size_t{64} << 20;
    std::string log;
    {
        library_log capture;
        llama_context * ctx = llama_init_from_model(model, cp);
        EXPECT_EQ(ctx != nullptr, gpu);
        if (ctx != nullptr) {
            // Single tokens: micro-batches small enough to read from the cache.
            for (llama_pos pos = 0; pos < 24; ++pos) {
                llama_token t = 1 + pos % 7;
                ASSERT_EQ(decode_tokens(ctx, &t, 1, pos), 0);
            }
            llama_free(ctx);
        }
        log = capture.text();
    }
    llama_model_free(model);
    if (!gpu) {
        EXPECT_NE(log.find("MoE cache requires a GPU backend"), std::string::npos) << log;
        return;
    }
    EXPECT_NE(log.find("MoE cache size ="), std::string::npos) << log;
    const size_t at = log.find("hits = ");
    ASSERT_NE(at, std::string::npos) << log;
    // The installed library has no CPU share, so its line names no CPU misses.
    unsigned long long hits = 0, misses = 0;
    double rate = -1.0;
    ASSERT_EQ(std::sscanf(log.c_str() + at, "hits = %llu, misses = %llu", &hits, &misses), 2) << log.substr(at, 200);
    const size_t rate_at = log.find("hit rate = ", at);
    ASSERT_NE(rate_at, std::string::npos) << log.substr(at, 200);
    ASSERT_EQ(std::sscanf(log.c_str() + rate_at, "hit rate = %lf%%", &rate), 1) << log.substr(at, 200);
    EXPECT_GT(hits, 0u) << "the same few tokens again and again select experts already uploaded";
    EXPECT_GT(misses, 0u);
    EXPECT_NEAR(rate, 100.0 * static_cast<double>(hits) / static_cast<double>(hits + misses), 0.01);
}

TEST_F(LibrarySwitches, GatheredRowsSwitchChangesNoLogit) {
    const std::vector<float> plain = probe_after_load();
    ::setenv("LLAMA_KV_ROWS_DISABLE", "0", 1);
    const std::vector<float> with_switch = probe_after_load();
    EXPECT_EQ(with_switch, plain);
}

}  // namespace
