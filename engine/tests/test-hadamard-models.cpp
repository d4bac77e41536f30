// Hadamard-folded models through the main load and the logits probe: each
// folding gives the logits of its unfolded twin, and a folding the library
// did not apply is refused rather than loaded with wrong logits.
#include "corvane_llama_moe.h"

#include "loading/hadamard-key-alias.h"
#include "state/engine-state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

const std::string kModels = std::string(CORVANE_BUILD_DIR) + "/test-models/";
constexpr const char * kText = "The quick brown fox jumps over the lazy dog";

std::vector<float> probe_logits(const std::string & path, int32_t offload) {
    std::array<double, 12> load{};
    EXPECT_EQ(cv_g72_02(path.c_str(), 0, 2, offload, nullptr, 0, load.data()), 0) << path;
    std::vector<float> logits(40000, 0.0f);
    std::array<double, 6> stats{};
    const int32_t n = cv_g72_12(kText, logits.data(), static_cast<int32_t>(logits.size()), stats.data());
    EXPECT_GT(n, 0) << path;
    logits.resize(static_cast<size_t>(std::max(n, 0)));
    return logits;
}

// The difference as a share of the reference, over all logits (L2 norms).
double relative_gap(const std::vector<float> & ref, const std::vector<float> & got) {
    double norm = 0.0;
    double gap  = 0.0;
    for (size_t i = 0; i < ref.size() && i < got.size(); ++i) {
        const double d = static_cast<double>(ref[i]) - got[i];
        norm += static_cast<double>(ref[i]) * ref[i];
        gap  += d * d;
    }
    return norm > 0.0 ? std::sqrt(gap / norm) : 1.0;
}

class HadamardModels : public ::testing::Test {
protected:
    void TearDown() override {
        hadamard_key_alias_enable(true);
        cv_g72_15();
    }
};

TEST_F(HadamardModels, FoldedModelsMatchTheirUnfoldedTwins) {
    struct row { const char * what; const char * name; };
    const row rows[] = {
        {"v1, identity signs, folded head", "hadamard-v1"},
        {"v1, explicit signs of widths 64 and 128", "hadamard-v1-signs"},
        {"v2, tied latent embedding", "hadamard-v2"},
        {"llama, block 64", "hadamard-dense-v1"},
    };
    for (const auto & r : rows) {
        SCOPED_TRACE(r.what);
        const std::vector<float> twin   = probe_logits(kModels + r.name + "-twin.gguf", 0);
        const std::vector<float> folded = probe_logits(kModels + r.name + ".gguf", 0);
        ASSERT_EQ(folded.size(), twin.size());
        EXPECT_LT(relative_gap(twin, folded), 1e-4);
    }
}

TEST_F(HadamardModels, AFoldingTheLibraryDidNotApplyIsRefused) {
    // Read as an unfolded model, the folded weights would give other logits.
    hadamard_key_alias_enable(false);
    std::array<double, 12> load{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(cv_g72_02((kModels + "hadamard-v1.gguf").c_str(), 0, 2, 0, nullptr, 0, load.data()), -2);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("vadiv.hadamard"), std::string::npos) << log;
    EXPECT_EQ(g_engine.main_model, nullptr);
    EXPECT_EQ(g_engine.main_ctx, nullptr);
    EXPECT_EQ(load, (std::array<double, 12>{}));

    // A model without the keys is not affected by the lookup.
    EXPECT_EQ(cv_g72_02((kModels + "hadamard-v1-twin.gguf").c_str(), 0, 2, 0, nullptr, 0, load.data()), 0);
}

}  // namespace
