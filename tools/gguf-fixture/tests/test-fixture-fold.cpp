// The folding options and the fold itself: a folded row against the rotated
// activation gives the unfolded row's product.
#include "fixture-options.h"
#include "hadamard-fold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Puts the extra options after a minimal valid command line. Validation runs only if parsing
// succeeded, so error comes from the first stage that refused.
bool parse(const std::vector<std::string> & extra, fixture_options & opts, std::string & error) {
    std::vector<std::string> args = {"--out", "m.gguf", "--vocab", "spm"};
    args.insert(args.end(), extra.begin(), extra.end());
    return fixture_options_parse(args, opts, error) && fixture_options_validate(opts, error);
}

TEST(FixtureFold, OptionsAndRefusals) {
    fixture_options opts;
    std::string error;
    ASSERT_TRUE(parse({"--kind", "moe", "--hadamard", "v2", "--hadamard-block", "64", "--hadamard-signs", "explicit",
                       "--twin", "t.gguf"},
                      opts, error))
        << error;
    EXPECT_EQ(opts.fold.version, 2u);
    EXPECT_EQ(opts.fold.block, 64u);
    EXPECT_TRUE(opts.fold.explicit_signs);
    EXPECT_EQ(opts.fold.twin_path, "t.gguf");

    struct refusal {
        std::vector<std::string> args;
        const char * error_part;
    };
    // The two block sizes reach different checks: 48 is no power of two, while 256 is one but
    // cannot divide the default embd of 64. The last case fails already in parsing, because the
    // option has no value.
    const refusal cases[] = {
        {{"--hadamard", "v3"}, "unknown folding"},
        {{"--hadamard", "v1", "--hadamard-block", "48"}, "power of two"},
        {{"--hadamard", "v1", "--hadamard-block", "256"}, "must divide embd and ff"},
        {{"--hadamard", "v2", "--untied"}, "drop --untied"},
        {{"--hadamard", "v1", "--kind", "moe-fused"}, "--kind dense or moe"},
        {{"--hadamard-signs", "random"}, "unknown sign mode"},
        {{"--twin", "t.gguf"}, "--twin needs --hadamard"},
        {{"--hadamard"}, "missing value"},
    };
    for (const auto & c : cases) {
        SCOPED_TRACE(c.error_part);
        // Fresh options for each case, so that no setting carries over from the one before.
        fixture_options o;
        std::string e;
        EXPECT_FALSE(parse(c.args, o, e));
        EXPECT_NE(e.find(c.error_part), std::string::npos) << e;
    }
}

// H D x blockwise, the transform the library applies to an activation.
std::vector<double> forward(const std::vector<double> & x, const std::vector<double> & signs, size_t block) {
    // The length of x must be a multiple of block, since the inner loops run over whole blocks.
    std::vector<double> y(x.size(), 0.0);
    for (size_t b = 0; b < x.size(); b += block) {
        for (size_t i = 0; i < block; ++i) {
            for (size_t j = 0; j < block; ++j) {
                // The sign is the parity of the bits i and j share: i = 3, j = 1 share one bit and
                // give -1, i = 3, j = 3 share two and give +1. Dividing by sqrt(block), 4 for a
                // block of 16, keeps vector lengths unchanged.
                const double h = (__builtin_popcountll(i & j) % 2 == 0 ? 1.0 : -1.0) / std::sqrt(double(block));
                y[b + i] += h * signs[b + j] * x[b + j];
            }
        }
    }
    return y;
}

// Signs followed by the scaled Hadamard matrix form an orthogonal transform, so applying it to
// both the row and the activation leaves their dot product as it was. The test compares that
// product before and after, once with all signs +1 and once with the signs the generator picks.
TEST(FixtureFold, AFoldedRowGivesTheUnfoldedProduct) {
    for (const bool with_signs : {false, true}) {
        SCOPED_TRACE(with_signs ? "explicit signs" : "identity");
        fixture_options opts;
        std::string error;
        ASSERT_TRUE(parse({"--hadamard", "v1", "--hadamard-block", "16", "--hadamard-signs",
                           with_signs ? "explicit" : "identity"},
                          opts, error));
        const size_t width = opts.n_embd;
        // Two rows, so that a fold handling only the first one, or running across the row
        // boundary, shows up.
        std::vector<float> rows(2 * width);
        std::vector<double> x(width);
        for (size_t i = 0; i < rows.size(); ++i) {
            rows[i] = static_cast<float>(std::sin(0.7 * double(i) + 0.3));
        }
        for (size_t i = 0; i < width; ++i) {
            x[i] = std::cos(1.3 * double(i));
        }
        std::vector<float> folded = rows;
        fixture_fold_rows(opts, folded, static_cast<int64_t>(width));
        // A fold that did nothing is caught here, before the products are compared.
        ASSERT_NE(folded, rows);

        // The signs the file declares, recovered from a unit row's fold.
        std::vector<double> signs(width, 1.0);
        if (with_signs) {
            std::vector<float> probe(width, 0.0f);
            for (size_t j = 0; j < width; ++j) {
                std::fill(probe.begin(), probe.end(), 0.0f);
                probe[j] = 1.0f;
                fixture_fold_rows(opts, probe, static_cast<int64_t>(width));
                // The fold of a unit row at j holds column j of its block times the sign of j. For
                // j = 21 the block starts at 21 - 5 = 16, and that entry is +0.25 or -0.25, so its
                // sign is the one sought.
                signs[j] = probe[j - j % 16] > 0 ? 1.0 : -1.0;  // row 0 of a Sylvester block is all positive
            }
            // Without a single -1 this pass would only repeat the identity case.
            EXPECT_NE(std::count(signs.begin(), signs.end(), -1.0), 0);
        }
        const std::vector<double> hx = forward(x, signs, 16);
        for (size_t r = 0; r < 2; ++r) {
            double plain = 0.0, rotated = 0.0;
            for (size_t i = 0; i < width; ++i) {
                plain += double(rows[r * width + i]) * x[i];
                rotated += double(folded[r * width + i]) * hx[i];
            }
            // The relative part allows for the folded row being rounded to float; the absolute
            // part keeps the bound usable when the plain product is close to zero.
            EXPECT_NEAR(rotated, plain, 1e-5 * std::fabs(plain) + 1e-6);
        }
    }
}

TEST(FixtureFold, WhichTensorsFold) {
    fixture_options v1, v2;
    std::string error;
    ASSERT_TRUE(parse({"--hadamard", "v1"}, v1, error));
    ASSERT_TRUE(parse({"--hadamard", "v2"}, v2, error));
    for (const char * name : {"blk.0.attn_q.weight", "blk.1.ffn_down_exps.weight", "output.weight"}) {
        EXPECT_TRUE(fixture_fold_applies(v1, name)) << name;
    }
    // These stay unfolded under v1: the expert router, a norm and the token embedding.
    for (const char * name : {"blk.0.ffn_gate_inp.weight", "blk.0.attn_norm.weight", "token_embd.weight"}) {
        EXPECT_FALSE(fixture_fold_applies(v1, name)) << name;
    }
    // The embedding is the one name checked under both versions, and the answer flips: v1 leaves
    // it alone, v2 folds it.
    EXPECT_TRUE(fixture_fold_applies(v2, "token_embd.weight"));
}

}  // namespace
