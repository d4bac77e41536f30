// Byte-level properties of generated files: determinism and the minimum size.
#include "fixture-llama.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using namespace fixture_test;

std::vector<char> read_all(const std::string & path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FixtureFiles, SameArgumentsGiveSameBytesAndAnotherSeedOthers) {
    const std::vector<char> a = read_all(model_path("fixture-seed-7"));
    const std::vector<char> again = read_all(model_path("fixture-seed-7-again"));
    const std::vector<char> other = read_all(model_path("fixture-seed-8"));
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == again);
    ASSERT_EQ(a.size(), other.size()); // the seed changes values, never the layout
    EXPECT_FALSE(a == other);
}

TEST(FixtureFiles, MinimumSizeIsHonouredAndTheModelStillRuns) {
    constexpr uintmax_t k_min = 52428801; // one byte above the runnable-model threshold
    const std::string path = model_path("fixture-min-size");
    EXPECT_GE(std::filesystem::file_size(path), k_min);
    // the padding overshoots by less than one alignment step of the data section
    EXPECT_LT(std::filesystem::file_size(path), k_min + 32);

    model_ptr model = load_model("fixture-min-size");
    ASSERT_NE(model, nullptr);
    const greedy_result r = greedy_decode(model.get(), 1);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.logits_finite);
}

} // namespace
