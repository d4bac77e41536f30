/*
 * Rotates the input side of weight matrices with random signs and a block-wise Walsh-Hadamard
 * transform, and records the rotation as metadata. Option parsing and validation settle the
 * version, block size and sign mode. After that one function decides by tensor name whether a
 * weight is folded, another rotates its rows, and a last one writes the keys a loader needs to
 * apply the matching rotation to the inputs. The signs are not stored between these steps but
 * generated again from the seed and the width, so the rows and the keys agree only while both use
 * the same options.
 */
#include "hadamard-fold.h"

#include "fixture-options.h"
#include "prng.h"

#include "gguf.h"

#include <cmath>
#include <cstdlib>
#include <set>

namespace {

// The weights the generator writes that a folding may rotate.
constexpr const char * k_kinds[] = {"attn_q",   "attn_k",  "attn_v",        "attn_output",  "ffn_gate",
                                    "ffn_up",   "ffn_down", "ffn_gate_exps", "ffn_up_exps", "ffn_down_exps"};

// Matches "blk.N.KIND.weight" with KIND from the table. For "blk.0.attn_q.weight" the search from
// position 4 finds the dot after the 0, leaving "attn_q.weight". Norms and other tensors outside
// the table give false.
bool is_layer_weight(const std::string & name) {
    if (name.rfind("blk.", 0) != 0) {
        return false;
    }
    const size_t dot = name.find('.', 4);
    if (dot == std::string::npos) {
        return false;
    }
    const std::string rest = name.substr(dot + 1);
    for (const char * kind : k_kinds) {
        if (rest == std::string(kind) + ".weight") {
            return true;
        }
    }
    return false;
}

// The input widths of the folded weights: the model width and the FFN width.
std::set<uint32_t> input_widths(const fixture_options & opts) { return {opts.n_embd, opts.n_ff}; }

// The width is part of the stream name, so each width draws its own signs, and all tensors of one
// width share them. A fresh generator per call keeps the result independent of the order in which
// tensors are handled.
std::vector<int32_t> signs_of_width(const fixture_options & opts, uint32_t width) {
    fixture_prng prng(fixture_stream_seed(opts.seed, "vadiv.hadamard.signs." + std::to_string(width)));
    std::vector<int32_t> signs(width);
    for (int32_t & s : signs) {
        s = (prng.next_u64() & 1) != 0 ? -1 : 1;
    }
    return signs;
}

// y = H x for the normalized Sylvester matrix H of size n (in place).
void fwht(double * x, size_t n) {
    // Each pass combines values h apart into sum and difference and then doubles h, so n must be a
    // power of two. For {3, 1} the single pass gives {4, 2}, which the scaling turns into {4, 2} /
    // sqrt(2).
    for (size_t h = 1; h < n; h *= 2) {
        for (size_t k = 0; k < n; k += 2 * h) {
            for (size_t j = k; j < k + h; ++j) {
                const double a = x[j];
                const double b = x[j + h];
                x[j]     = a + b;
                x[j + h] = a - b;
            }
        }
    }
    // With this factor H is its own inverse; without it, applying H twice would return n times the
    // input, and folded weights would no longer cancel against rotated inputs.
    const double scale = 1.0 / std::sqrt(static_cast<double>(n));
    for (size_t i = 0; i < n; ++i) {
        x[i] *= scale;
    }
}

}  // namespace

// Returns false only for an error. For a foreign option it returns true with handled unset and
// leaves i alone; for its own it leaves i on the value, and the caller's loop steps past it.
bool fixture_fold_parse(const std::vector<std::string> & args, size_t & i, fixture_fold & fold, std::string & error,
                        bool & handled) {
    const std::string & arg = args[i];
    handled = arg == "--hadamard" || arg == "--hadamard-block" || arg == "--hadamard-signs" || arg == "--twin";
    if (!handled) {
        return true;
    }
    if (i + 1 >= args.size()) {
        error = "missing value after " + arg;
        return false;
    }
    const std::string v = args[++i];
    if (arg == "--hadamard") {
        if (v != "v1" && v != "v2") {
            error = "unknown folding: " + v + " (v1, v2)";
            return false;
        }
        fold.version = v == "v1" ? 1 : 2;
    } else if (arg == "--hadamard-block") {
        const unsigned long b = std::strtoul(v.c_str(), nullptr, 10);
        // A power of two has a single bit set, so b & (b - 1) is 0: 32 & 31 = 0, but 48 & 47 = 32.
        // Text without a leading number parses as 0 and is refused as well.
        if (b == 0 || b > 65536 || (b & (b - 1)) != 0) {
            error = "--hadamard-block needs a power of two: " + v;
            return false;
        }
        fold.block = static_cast<uint32_t>(b);
    } else if (arg == "--hadamard-signs") {
        if (v != "identity" && v != "explicit") {
            error = "unknown sign mode: " + v + " (identity, explicit)";
            return false;
        }
        fold.explicit_signs = v == "explicit";
    } else {
        fold.twin_path = v;
    }
    return true;
}

bool fixture_fold_validate(const fixture_options & opts, std::string & error) {
    const fixture_fold & f = opts.fold;
    // Version 0 means no folding; the block and sign settings are then ignored, but a twin would
    // have nothing to be the twin of.
    if (f.version == 0) {
        if (!f.twin_path.empty()) {
            error = "--twin needs --hadamard";
            return false;
        }
        return true;
    }
    if (opts.kind == FIXTURE_KIND_MOE_FUSED) {
        error = "--hadamard needs --kind dense or moe (the library folds only those architectures)";
        return false;
    }
    if (f.version == 2 && !opts.tied_output) {
        error = "--hadamard v2 ties the output head to the latent embedding: drop --untied";
        return false;
    }
    // The transform runs over whole blocks of a row. The default block of 32 fits the widths 64
    // and 128, while a block of 128 fails on 64 % 128 = 64.
    for (const uint32_t w : input_widths(opts)) {
        if (w % f.block != 0) {
            error = "--hadamard-block " + std::to_string(f.block) + " must divide embd and ff";
            return false;
        }
    }
    return true;
}

// The token embedding is rotated in version 2 only; a separate output head and the listed layer
// weights are rotated in both versions.
bool fixture_fold_applies(const fixture_options & opts, const std::string & tensor_name) {
    if (opts.fold.version == 0) {
        return false;
    }
    if (tensor_name == "token_embd.weight") {
        return opts.fold.version == 2;
    }
    return tensor_name == "output.weight" || is_layer_weight(tensor_name);
}

// Works in place on rows laid end to end. n_per_row must be positive and a multiple of the block
// size, or the loop would not advance or fwht would run past the row buffer.
void fixture_fold_rows(const fixture_options & opts, std::vector<float> & values, int64_t n_per_row) {
    const size_t width = static_cast<size_t>(n_per_row);
    const size_t block = opts.fold.block;
    std::vector<int32_t> signs;
    if (opts.fold.explicit_signs) {
        signs = signs_of_width(opts, static_cast<uint32_t>(width));
    }
    // The sums are kept in double, so each weight is rounded to float once, at the end.
    std::vector<double> row(width);
    for (size_t start = 0; start + width <= values.size(); start += width) {
        // W' = W D H row by row, so that W' (H D x) = W x: signs first, then the blocks.
        for (size_t i = 0; i < width; ++i) {
            row[i] = static_cast<double>(values[start + i]) * (signs.empty() ? 1 : signs[i]);
        }
        for (size_t b = 0; b < width; b += block) {
            fwht(row.data() + b, block);
        }
        for (size_t i = 0; i < width; ++i) {
            values[start + i] = static_cast<float>(row[i]);
        }
    }
}

void fixture_fold_set_keys(const fixture_options & opts, const std::vector<std::string> & folded, gguf_context * ctx) {
    const fixture_fold & f = opts.fold;
    gguf_set_val_u32(ctx, "vadiv.hadamard.version", f.version);
    gguf_set_val_bool(ctx, "vadiv.hadamard.tied_output", f.version == 2);
    gguf_set_val_u32(ctx, "vadiv.hadamard.block_size", f.block);
    gguf_set_val_str(ctx, "vadiv.hadamard.transform", "normalized-sylvester-walsh-hadamard");
    gguf_set_val_str(ctx, "vadiv.hadamard.axis", "input-last-dimension");
    gguf_set_val_str(ctx, "vadiv.hadamard.sign_mode", f.explicit_signs ? "explicit" : "identity");
    if (f.explicit_signs) {
        std::vector<int32_t> widths;
        std::vector<int32_t> values;
        // The set yields widths in ascending order and equal widths once. sign_values is the signs
        // joined in that same order: for 64 and 128 it holds 192 entries, the first 64 of them for
        // width 64.
        for (const uint32_t w : input_widths(opts)) {
            widths.push_back(static_cast<int32_t>(w));
            const std::vector<int32_t> s = signs_of_width(opts, w);
            values.insert(values.end(), s.begin(), s.end());
        }
        gguf_set_arr_data(ctx, "vadiv.hadamard.sign_widths", GGUF_TYPE_INT32, widths.data(), widths.size());
        gguf_set_arr_data(ctx, "vadiv.hadamard.sign_values", GGUF_TYPE_INT32, values.data(), values.size());
    }
    // The latent embedding is named as an inverse table only; the tied head
    // that reuses it is folded through the tied-output rule.
    std::vector<const char *> names;
    // names points into folded, which has to stay unchanged until gguf has copied the strings.
    for (const std::string & n : folded) {
        if (n != "token_embd.weight") {
            names.push_back(n.c_str());
        }
    }
    gguf_set_arr_str(ctx, "vadiv.hadamard.weight_names", names.data(), names.size());
    if (f.version == 2) {
        const char * latent[] = {"token_embd.weight"};
        gguf_set_arr_str(ctx, "vadiv.hadamard.inverse_weight_names", latent, 1);
    }
}
