// The devices the engine gives its models: the choice rule on device types,
// no accelerator back end left registered unless it wins its trial (timings
// given by the tests), layers on a GPU when the library
// found one, a streamed or CPU-only model computing nothing on a device
// (counted node by node through the main context's eval callback), and the
// answer on a device against the one on the CPU. Run once as found and once
// with the software Vulkan device visible.
#include "corvane_llama_moe.h"

#include "devices/accelerator-trial.h"
#include "devices/device-choice.h"
#include "devices/device-use.h"
#include "fake-expert-stream.h"
#include "state/engine-state.h"

#include <ggml-backend.h>
#include <ggml.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

namespace {

const std::string kGenerated = std::string(CORVANE_BUILD_DIR) + "/test-models/";
const std::string kChatml    = kGenerated + "engine-dense-chatml.gguf";
const std::string kMoe       = kGenerated + "engine-moe-f32.gguf";
const std::string kMoeFused  = kGenerated + "engine-moe-fused-f32.gguf";

constexpr auto G    = GGML_BACKEND_DEVICE_TYPE_GPU;
constexpr auto I    = GGML_BACKEND_DEVICE_TYPE_IGPU;
constexpr auto CPU  = GGML_BACKEND_DEVICE_TYPE_CPU;
constexpr auto ACC  = GGML_BACKEND_DEVICE_TYPE_ACCEL;

TEST(DevicePick, DiscreteFirstIntegratedOtherwiseNoneWithoutLayers) {
    struct row { std::vector<enum ggml_backend_dev_type> types; int32_t layers; std::vector<size_t> picked; };
    const row rows[] = {
        {{CPU}, 99, {}},
        {{CPU, ACC}, 99, {}},
        {{CPU, G}, 99, {1}},
        {{CPU, G}, 0, {}},
        {{CPU, G}, 5, {1}},
        {{CPU, G}, -1, {1}},
        {{CPU, I}, 99, {1}},
        {{I, CPU, G, G}, 99, {2, 3}},
        {{I, I, CPU}, 99, {0, 1}},
        {{ACC, I, CPU}, 0, {}},
    };
    for (const row & r : rows) {
        EXPECT_EQ(devices_pick(r.types, r.layers), r.picked) << "layers " << r.layers << ", " << r.types.size()
                                                            << " devices";
    }
}

TEST(DeviceOffloadLog, ReadsTheLibrarysOwnCount) {
    struct row { const char * log; bool found; int32_t on, total; };
    const row rows[] = {
        {"load_tensors: offloaded 6/6 layers to GPU\n", true, 6, 6},
        {"x\nload_tensors: offloaded 0/3 layers to GPU\nmore\n", true, 0, 3},
        {"offloaded to GPU\nload_tensors: offloaded 2/9 layers to GPU\n", true, 2, 9},
        {"load_tensors: offloaded 6/6 layers\n", false, -7, -7},
        {"", false, -7, -7},
    };
    for (const row & r : rows) {
        int32_t on = -7, total = -7;
        EXPECT_EQ(device_offload_from_log(r.log, on, total), r.found) << r.log;
        EXPECT_EQ(on, r.on) << r.log;
        EXPECT_EQ(total, r.total) << r.log;
    }
}

TEST(AcceleratorRule, KeptOnlyWhenClearlyFasterInTheMiddleOfItsPairs) {
    struct row { const char * what; std::vector<double> with, without; bool wins; };
    const row rows[] = {
        {"twice as fast", {0.5, 0.5, 0.5}, {1, 1, 1}, true},
        {"at the margin", {0.9, 1.8, 0.45}, {1, 2, 0.5}, true},
        {"a little faster", {0.95, 0.95, 0.95}, {1, 1, 1}, false},
        {"slower", {4, 4, 4}, {1, 1, 1}, false},
        {"one pair disturbed against it", {0.5, 3, 0.5}, {1, 1, 1}, true},
        {"one pair disturbed for it", {1.2, 0.1, 1.2}, {1, 1, 1}, false},
        {"a batch cut off", {0.5, -1, 0.5}, {1, 1, 1}, false},
        {"the CPU's batch failed", {0.5, 0.5, 0.5}, {1, 0, 1}, false},
        {"unequal pairs", {0.5, 0.5}, {1, 1, 1}, false},
        {"nothing timed", {}, {}, false},
    };
    for (const row & r : rows) {
        EXPECT_EQ(accelerator_wins(r.with, r.without), r.wins) << r.what;
    }
}

// The trial's timings: the CPU back end's batch takes kCpuBatchS, the
// accelerator's that times g_accelerator_factor, cut off past the limit.
constexpr double    kCpuBatchS = 0.01;
std::atomic<double> g_accelerator_factor{4.0};
std::atomic<int>    g_timed_with{0};
std::atomic<int>    g_timed_without{0};

double scripted_trial_decode(llama_context *, const llama_batch & batch, double limit_s, bool with_accelerator) {
    EXPECT_GE(batch.n_tokens, 32) << "a BLAS back end takes products of 32 rows and more";
    ++(with_accelerator ? g_timed_with : g_timed_without);
    const double s = with_accelerator ? kCpuBatchS * g_accelerator_factor : kCpuBatchS;
    return s > limit_s ? -1.0 : s;
}

bool accelerator_device_registered() {
    for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
        if (ggml_backend_dev_type(ggml_backend_dev_get(i)) == GGML_BACKEND_DEVICE_TYPE_ACCEL) {
            return true;
        }
    }
    return false;
}

// Nodes of the main context's graphs, and those placed in a device's memory.
std::atomic<int> g_nodes{0};
std::atomic<int> g_device_nodes{0};
std::atomic<int> g_device_expert_products{0};

bool count_nodes(ggml_tensor * t, bool ask, void *) {
    if (ask) {
        ++g_nodes;
        if (t->buffer != nullptr && !ggml_backend_buffer_is_host(t->buffer)) {
            ++g_device_nodes;
            if (t->op == GGML_OP_MUL_MAT_ID) {
                ++g_device_expert_products;
            }
        }
    }
    return false;
}

// A prompt long enough for the library's operation offload (32 tokens and more).
const char * kLongPrompt =
    "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen "
    "seventeen eighteen nineteen twenty twenty-one twenty-two twenty-three twenty-four twenty-five "
    "twenty-six twenty-seven twenty-eight twenty-nine thirty thirty-one thirty-two thirty-three";

class Devices : public ::testing::Test {
protected:
    void SetUp() override {
        engine_init_once();  // the back ends are registered before a test asks for them
        fake_stream().eval = count_nodes;
        // No test times the machine: an accelerator loses its trial unless a
        // test says otherwise.
        g_accelerator_factor = 4.0;
        g_timed_with = g_timed_without = 0;
        accelerators_set_trial_decode(scripted_trial_decode);
    }
    void TearDown() override {
        cv_g72_15();
        cv_g72_04();
        cv_g72_22_set_gpu_layers(-1);
        fake_stream().eval = nullptr;
        accelerators_set_trial_decode(nullptr);
    }
    struct run {
        int nodes = 0, device_nodes = 0, device_expert_products = 0;
        std::string running;
        double layers_on_device = 0, layers_total = 0;
    };
    static run load_and_probe(const std::string & model, int32_t offload_mode, int32_t gpu_layers) {
        cv_g72_22_set_gpu_layers(gpu_layers);
        std::array<double, 12> load{};
        EXPECT_EQ(cv_g72_02(model.c_str(), 0, 2, offload_mode, nullptr, 0, load.data()), 0) << model;
        g_nodes = g_device_nodes = g_device_expert_products = 0;
        std::vector<float> logits(40000);
        std::array<double, 6> stats{};
        EXPECT_GT(cv_g72_12(kLongPrompt, logits.data(), 40000, stats.data()), 0);
        run r;
        r.nodes                  = g_nodes;
        r.device_nodes           = g_device_nodes;
        r.device_expert_products = g_device_expert_products;
        std::array<char, 256> running{};
        std::array<double, 2> layers{};
        EXPECT_EQ(cv_g72_26_devices(running.data(), running.size(), nullptr, 0, layers.data()), 0);
        r.running          = running.data();
        r.layers_on_device = layers[0];
        r.layers_total     = layers[1];
        return r;
    }
};

TEST_F(Devices, NoAcceleratorBackEndIsLeftRegistered) {
    std::array<double, 12> load{};
    ASSERT_EQ(cv_g72_02(kChatml.c_str(), 0, 2, 0, nullptr, 0, load.data()), 0);
    bool cpu = false;
    for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
        ggml_backend_dev_t dev = ggml_backend_dev_get(i);
        EXPECT_NE(ggml_backend_dev_type(dev), GGML_BACKEND_DEVICE_TYPE_ACCEL) << ggml_backend_dev_name(dev);
        cpu = cpu || ggml_backend_dev_type(dev) == GGML_BACKEND_DEVICE_TYPE_CPU;
    }
    EXPECT_TRUE(cpu);
}

// The build root installs a BLAS back end, as a user may have: it is found,
// unloaded, and let back in for a model on the CPU alone that it makes
// clearly faster; the answer is then the CPU's within the device tolerance.
TEST_F(Devices, AnAcceleratorJoinsOnlyAModelOnTheCpuItMakesClearlyFaster) {
    ASSERT_FALSE(accelerators_found().empty()) << "no accelerator back end found (libggml0-backend-blas)";
    const bool gpu = devices_gpu_present();
    // Batches timed with the accelerator: the untimed one and the pairs; a
    // slow one is cut off in its untimed batch.
    constexpr int kAll = 1 + kAcceleratorTrialPairs;
    struct row {
        const char * what; const std::string * model; int32_t offload_mode, gpu_layers; double factor;
        int with_batches; bool kept;
    };
    const row rows[] = {
        {"CPU, twice as fast", &kChatml, 0, 0, 0.5, kAll, true},
        {"CPU, a little faster", &kChatml, 0, 0, 0.95, kAll, false},
        {"CPU, four times slower", &kChatml, 0, 0, 4.0, 1, false},
        {"experts kept, twice as fast", &kMoe, 0, 0, 0.5, kAll, true},
        {"experts streamed, twice as fast", &kMoe, 1, 0, 0.5, 0, false},
        {"automatic layers, twice as fast", &kChatml, 0, -1, 0.5, gpu ? 0 : kAll, !gpu},
    };
    for (const row & r : rows) {
        SCOPED_TRACE(r.what);
        g_accelerator_factor = r.factor;
        g_timed_with = g_timed_without = 0;
        cv_g72_22_set_gpu_layers(r.gpu_layers);
        std::array<double, 12> load{};
        ASSERT_EQ(cv_g72_02(r.model->c_str(), 0, 2, r.offload_mode, nullptr, 0, load.data()), 0);
        EXPECT_EQ(g_timed_with, r.with_batches);
        EXPECT_EQ(g_timed_without > 0, r.with_batches > 0);
        EXPECT_EQ(accelerator_registered().empty(), !r.kept);
        EXPECT_EQ(accelerator_device_registered(), r.kept);
        cv_g72_15();
        EXPECT_FALSE(accelerator_device_registered()) << "unloaded with the last context made with it";
    }
}

TEST_F(Devices, AnAnswerWithAKeptAcceleratorIsTheCpus) {
    constexpr double kLogitTolerance = 1e-3;
    auto logits_with = [](double factor) {
        g_accelerator_factor = factor;
        cv_g72_22_set_gpu_layers(0);
        std::array<double, 12> load{};
        EXPECT_EQ(cv_g72_02(kChatml.c_str(), 0, 2, 0, nullptr, 0, load.data()), 0);
        std::vector<float> logits(40000);
        std::array<double, 6> stats{};
        logits.resize(static_cast<size_t>(std::max(cv_g72_12(kLongPrompt, logits.data(), 40000, stats.data()), 0)));
        EXPECT_EQ(accelerator_device_registered(), factor < 1.0);
        cv_g72_15();
        return logits;
    };
    const std::vector<float> accelerated = logits_with(0.5);
    const std::vector<float> cpu         = logits_with(4.0);
    ASSERT_FALSE(cpu.empty());
    ASSERT_EQ(accelerated.size(), cpu.size());
    float largest = 0.0f;
    double worst  = 0.0;
    for (size_t i = 0; i < cpu.size(); ++i) {
        largest = std::max(largest, std::fabs(cpu[i]));
        worst   = std::max(worst, static_cast<double>(std::fabs(accelerated[i] - cpu[i])));
    }
    EXPECT_LE(worst, kLogitTolerance * std::max(largest, 1.0f)) << "largest logit " << largest;
}

// A kept accelerator is unloaded only once no context made with it lives
// (unloading closes its library under them), and a new main model times it
// again rather than inherit it.
TEST_F(Devices, AKeptAcceleratorLivesAsLongAsTheContextsMadeWithIt) {
    cv_g72_22_set_gpu_layers(0);
    std::array<double, 12> load{};
    std::array<double, 8> secondary{};
    g_accelerator_factor = 0.5;
    ASSERT_EQ(cv_g72_02(kChatml.c_str(), 0, 2, 0, nullptr, 0, load.data()), 0);
    ASSERT_TRUE(accelerator_device_registered());
    ASSERT_EQ(cv_g72_03(kChatml.c_str(), 0, 2, nullptr, 0, secondary.data()), 0);
    cv_g72_15();
    EXPECT_TRUE(accelerator_device_registered()) << "the secondary context still uses it";
    std::vector<float> logits(40000);
    std::array<double, 6> stats{};
    cv_g72_04();
    EXPECT_FALSE(accelerator_device_registered());

    ASSERT_EQ(cv_g72_02(kChatml.c_str(), 0, 2, 0, nullptr, 0, load.data()), 0);
    ASSERT_TRUE(accelerator_device_registered());
    g_accelerator_factor = 4.0;
    g_timed_with = g_timed_without = 0;
    ASSERT_EQ(cv_g72_02(kChatml.c_str(), 0, 2, 0, nullptr, 0, load.data()), 0);
    EXPECT_GT(g_timed_with, 0) << "timed again for the new model";
    EXPECT_FALSE(accelerator_device_registered());
    EXPECT_GT(cv_g72_12(kLongPrompt, logits.data(), 40000, stats.data()), 0);
}

// Whatever the machine has: layers and products on the GPU when the library
// found one and the model does not stream; nothing on a device otherwise.
TEST_F(Devices, LayersAndProductsGoWhereTheLoadRuleSends) {
    const bool gpu = devices_gpu_present();
    struct row { const char * what; const std::string * model; int32_t offload_mode, gpu_layers; bool on_device; };
    const row rows[] = {
        {"dense, automatic", &kChatml, 0, -1, gpu},
        {"dense, setting 0", &kChatml, 0, 0, false},
        {"experts kept", &kMoe, 0, -1, gpu},
        {"experts streamed", &kMoe, 1, -1, false},
        {"fused experts streamed", &kMoeFused, 1, -1, false},
        {"experts streamed, setting 20", &kMoe, 1, 20, false},
    };
    for (const row & r : rows) {
        SCOPED_TRACE(r.what);
        const run got = load_and_probe(*r.model, r.offload_mode, r.gpu_layers);
        EXPECT_GT(got.nodes, 0);
        EXPECT_GT(got.layers_total, 0);
        if (r.on_device) {
            EXPECT_GT(got.device_nodes, 0);
            EXPECT_FALSE(got.running.empty());
            EXPECT_EQ(got.layers_on_device, got.layers_total);
        } else {
            EXPECT_EQ(got.device_nodes, 0);
            EXPECT_EQ(got.device_expert_products, 0);
            EXPECT_EQ(got.running, "");
            EXPECT_EQ(got.layers_on_device, 0);
        }
    }
}

TEST_F(Devices, FoundDevicesAreTheLibrarysGpus) {
    std::array<char, 256> found{};
    std::array<char, 8> running{'x'};
    std::array<double, 2> layers{-1, -1};
    ASSERT_EQ(cv_g72_26_devices(running.data(), running.size(), found.data(), found.size(), layers.data()), 0);
    EXPECT_EQ(std::string(found.data()), device_names(devices_gpus()));
    EXPECT_EQ(std::string(found.data()).empty(), !devices_gpu_present());
    EXPECT_EQ(std::string(running.data()), "") << "no main model";
    EXPECT_EQ(layers[0], 0);
    EXPECT_EQ(layers[1], 0);
    EXPECT_EQ(cv_g72_26_devices(nullptr, 0, nullptr, 0, nullptr), -1);
}

// Greedy tokens after the long prompt, read from the main context.
std::vector<llama_token> greedy_answer(int n) {
    llama_context * ctx = g_engine.main_ctx;
    const llama_vocab * vocab = llama_model_get_vocab(g_engine.main_model);
    const int32_t n_vocab = llama_vocab_n_tokens(vocab);
    std::vector<llama_token> answer;
    llama_pos pos = llama_memory_seq_pos_max(llama_get_memory(ctx), 0) + 1;
    for (int i = 0; i < n; ++i) {
        const float * logits = llama_get_logits_ith(ctx, -1);
        const llama_token next = static_cast<llama_token>(std::max_element(logits, logits + n_vocab) - logits);
        answer.push_back(next);
        llama_token t = next;
        if (decode_tokens(ctx, &t, 1, pos++) != 0) {
            break;
        }
    }
    return answer;
}

// The same prompt on the device and on the CPU: the same short greedy answer,
// and next-token logits within 1e-3 of the largest one's magnitude (the
// device's products sum in another order).
TEST_F(Devices, AnswerOnTheDeviceMatchesTheCpu) {
    constexpr double kLogitTolerance = 1e-3;
    struct result { std::vector<float> logits; std::vector<llama_token> answer; std::string running; };
    auto answer_with = [](int32_t gpu_layers) {
        cv_g72_22_set_gpu_layers(gpu_layers);
        std::array<double, 12> load{};
        EXPECT_EQ(cv_g72_02(kChatml.c_str(), 0, 2, 0, nullptr, 0, load.data()), 0);
        result r;
        r.logits.resize(40000);
        std::array<double, 6> stats{};
        const int32_t n = cv_g72_12(kLongPrompt, r.logits.data(), 40000, stats.data());
        EXPECT_GT(n, 0);
        r.logits.resize(static_cast<size_t>(std::max(n, 0)));
        r.answer = greedy_answer(8);
        std::array<char, 256> running{};
        std::array<double, 2> layers{};
        cv_g72_26_devices(running.data(), running.size(), nullptr, 0, layers.data());
        r.running = running.data();
        cv_g72_15();
        return r;
    };
    const result device = answer_with(-1);
    const result cpu    = answer_with(0);
    EXPECT_EQ(device.running.empty(), !devices_gpu_present());
    EXPECT_EQ(cpu.running, "");
    ASSERT_EQ(device.logits.size(), cpu.logits.size());
    ASSERT_FALSE(cpu.logits.empty());
    float largest = 0.0f;
    double worst  = 0.0;
    for (size_t i = 0; i < cpu.logits.size(); ++i) {
        largest = std::max(largest, std::fabs(cpu.logits[i]));
        worst   = std::max(worst, static_cast<double>(std::fabs(device.logits[i] - cpu.logits[i])));
    }
    EXPECT_LE(worst, kLogitTolerance * std::max(largest, 1.0f)) << "largest logit " << largest;
    EXPECT_EQ(device.answer, cpu.answer);
}

}  // namespace
