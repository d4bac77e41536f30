// The checks on a file's Hadamard folding keys, through the main load: every
// malformed folding is refused with -2 and its message, and nothing stays
// loaded. The files are written here with the gguf API, each a few KB.
#include "corvane_llama_moe.h"

#include "loading/hadamard-keys.h"
#include "state/engine-state.h"

#include <ggml.h>
#include <gguf.h>

#include <gtest/gtest.h>

#include "scratch-folder-test.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Writes small gguf files with edited folding keys and hands them to the code that judges them.
// small_file sets valid keys first, then lets a row's edit change them, mostly through
// set_strings, set_ints and explicit_signs. Refused files go through the loads of the main and the
// secondary slot, accepted ones straight to hadamard_validate, whose plan is compared with the
// expected counts. The last test needs no file and checks the rule for weight names alone. The
// model named here fills the main slot before each refusal.
const std::string kStories = std::string(CORVANE_TEST_MODELS_DIR) + "/stories260K.gguf";

using edit = std::function<void(gguf_context *)>;

// Taken by value because gguf wants a pointer to non-const elements, which a const vector does not
// give. Setting a key that exists replaces it, and the edits rely on this to overwrite the
// defaults.
void set_strings(gguf_context * ctx, const char * key, std::vector<const char *> values) {
    gguf_set_arr_str(ctx, key, values.data(), values.size());
}

// The type is just the label stored in the file; the bytes are those of int32_t. It must therefore
// name a type of four bytes, as GGUF_TYPE_UINT32 does.
void set_ints(gguf_context * ctx, const char * key, const std::vector<int32_t> & values,
              gguf_type type = GGUF_TYPE_INT32) {
    gguf_set_arr_data(ctx, key, type, values.data(), values.size());
}

// A sign array of n times +1, valid in its values, so that a row can fail on its length or widths
// alone.
std::vector<int32_t> ones(size_t n) { return std::vector<int32_t>(n, 1); }

// A llama-shaped file: an embedding, one query projection of input width 64,
// one down projection of input width 128; folded with version 1, block size
// 32 and identity signs unless a row edits the keys.
struct small_file {
    std::string arch = "llama";
    bool output = false;
    // Left empty when a row gives nullptr, and the file then keeps the valid default keys.
    edit keys;

    void write(const std::string & path) const {
        gguf_context * ctx = gguf_init_empty();
        gguf_set_val_str(ctx, "general.architecture", arch.c_str());
        gguf_set_val_u32(ctx, "vadiv.hadamard.version", 1);
        gguf_set_val_u32(ctx, "vadiv.hadamard.block_size", 32);
        gguf_set_val_str(ctx, "vadiv.hadamard.transform", "normalized-sylvester-walsh-hadamard");
        gguf_set_val_str(ctx, "vadiv.hadamard.axis", "input-last-dimension");
        gguf_set_val_str(ctx, "vadiv.hadamard.sign_mode", "identity");
        set_strings(ctx, "vadiv.hadamard.weight_names", {"blk.0.attn_q.weight", "blk.0.ffn_down.weight"});
        // Runs after the defaults, so an edit can replace or remove any of them, and before the
        // tensors are added.
        if (keys) {
            keys(ctx);
        }
        ggml_init_params params{};
        // The arena holds the tensor data too: with the output tensor this is 2048 + 16384 + 32768
        // + 2048 = 53248 bytes, well below 1 MiB. A larger tensor in the list needs this size
        // checked again.
        params.mem_size = 1 << 20;
        ggml_context * data = ggml_init(params);
        // ne0 is the input width, the one that the block size must divide and that a sign vector
        // is looked up by. ne1 is the number of rows.
        auto add = [&](const char * name, int64_t ne0, int64_t ne1) {
            ggml_tensor * t = ggml_new_tensor_2d(data, GGML_TYPE_F32, ne0, ne1);
            ggml_set_name(t, name);
            // gguf copies the tensor's description, with its name and data pointer, but not the
            // data. The name must be set before this call, and the ggml context must live until
            // the file is written.
            gguf_add_tensor(ctx, t);
        };
        add("token_embd.weight", 64, 8);
        add("blk.0.attn_q.weight", 64, 64);
        add("blk.0.ffn_down.weight", 128, 64);
        if (output) {
            add("output.weight", 64, 8);
        }
        // The false asks for the tensor data as well; with true the file would end after its
        // header.
        ASSERT_TRUE(gguf_write_to_file(ctx, path.c_str(), false));
        ggml_free(data);
        gguf_free(ctx);
    }
};

// Version 2 with the tied latent embedding, otherwise valid.
void version_2(gguf_context * ctx) {
    gguf_set_val_u32(ctx, "vadiv.hadamard.version", 2);
    // Version 2 needs this key and the latent embedding below: rows of the refusal table leave out
    // one or the other and are turned away.
    gguf_set_val_bool(ctx, "vadiv.hadamard.tied_output", true);
    set_strings(ctx, "vadiv.hadamard.inverse_weight_names", {"token_embd.weight"});
}

// The values are one flat array, holding the signs of each width one after the other in the order
// of the widths. Widths {64, 128} thus need 64 + 128 = 192 values.
void explicit_signs(gguf_context * ctx, const std::vector<int32_t> & widths, const std::vector<int32_t> & values) {
    gguf_set_val_str(ctx, "vadiv.hadamard.sign_mode", "explicit");
    set_ints(ctx, "vadiv.hadamard.sign_widths", widths);
    set_ints(ctx, "vadiv.hadamard.sign_values", values);
}

using HadamardKeys = ScratchFolderTest;

// Each message is what must follow the fixed prefix in the log. A file can break more than one
// rule, so the expected text also pins which check comes first.
TEST_F(HadamardKeys, MalformedFoldingsAreRefusedWithTheirMessage) {
    struct row {
        const char * what;
        small_file file;
        std::string message;
    };
    // With widths {64, 128}, 200 values leave 8 over, which is a length mismatch; 100 values leave
    // 36 after the first width, too few for 128, so that width is named as invalid. Width 48 fails
    // because 48 is not a multiple of 32. Block size 128 passes as a size but does not divide the
    // query's 64, and the query is the first weight listed. The "qwen2" row has valid keys and
    // fails on its architecture alone.
    const std::vector<row> rows = {
        {"tied output without a version",
         {"llama", false, [](gguf_context * c) {
              // Without a version the file would count as not folded, yet a tied output must still
              // be refused and not ignored.
              gguf_remove_key(c, "vadiv.hadamard.version");
              gguf_set_val_bool(c, "vadiv.hadamard.tied_output", true);
          }},
         "vadiv.hadamard.tied_output requires version 2"},
        {"version 3", {"llama", false, [](gguf_context * c) { gguf_set_val_u32(c, "vadiv.hadamard.version", 3); }},
         "unsupported vadiv.hadamard.version: 3"},
        {"version 2 untied", {"llama", false, [](gguf_context * c) { gguf_set_val_u32(c, "vadiv.hadamard.version", 2); }},
         "vadiv.hadamard version 2 requires tied_output=true; version 1 forbids it"},
        {"version 1 tied", {"llama", false, [](gguf_context * c) { gguf_set_val_bool(c, "vadiv.hadamard.tied_output", true); }},
         "vadiv.hadamard version 2 requires tied_output=true; version 1 forbids it"},
        {"tied with an output tensor", {"llama", true, version_2},
         "vadiv.hadamard.tied_output requires output.weight to be absent"},
        {"version of type string",
         {"llama", false, [](gguf_context * c) { gguf_set_val_str(c, "vadiv.hadamard.version", "1"); }},
         "key vadiv.hadamard.version has wrong type str but expected type u32"},
        {"tied output of type u32",
         {"llama", false, [](gguf_context * c) { gguf_set_val_u32(c, "vadiv.hadamard.tied_output", 0); }},
         "key vadiv.hadamard.tied_output has wrong type u32 but expected type bool"},
        {"block size missing", {"llama", false, [](gguf_context * c) { gguf_remove_key(c, "vadiv.hadamard.block_size"); }},
         "key not found in model: vadiv.hadamard.block_size"},
        {"block size of type i32",
         {"llama", false, [](gguf_context * c) { gguf_set_val_i32(c, "vadiv.hadamard.block_size", 32); }},
         "key vadiv.hadamard.block_size has wrong type i32 but expected type u32"},
        {"block size 48", {"llama", false, [](gguf_context * c) { gguf_set_val_u32(c, "vadiv.hadamard.block_size", 48); }},
         "invalid vadiv.hadamard.block_size: 48"},
        {"block size 0", {"llama", false, [](gguf_context * c) { gguf_set_val_u32(c, "vadiv.hadamard.block_size", 0); }},
         "invalid vadiv.hadamard.block_size: 0"},
        {"transform", {"llama", false, [](gguf_context * c) { gguf_set_val_str(c, "vadiv.hadamard.transform", "dct"); }},
         "unsupported vadiv.hadamard.transform: dct"},
        {"axis", {"llama", false, [](gguf_context * c) { gguf_set_val_str(c, "vadiv.hadamard.axis", "output"); }},
         "unsupported vadiv.hadamard.axis: output"},
        {"sign mode", {"llama", false, [](gguf_context * c) { gguf_set_val_str(c, "vadiv.hadamard.sign_mode", "random"); }},
         "unsupported vadiv.hadamard.sign_mode: random"},
        {"no weight names", {"llama", false, [](gguf_context * c) { set_strings(c, "vadiv.hadamard.weight_names", {}); }},
         "vadiv.hadamard.weight_names is empty"},
        {"weight names as one string",
         {"llama", false, [](gguf_context * c) { gguf_set_val_str(c, "vadiv.hadamard.weight_names", "blk.0.attn_q.weight"); }},
         "array key not found in model: vadiv.hadamard.weight_names"},
        {"weight names as integers",
         {"llama", false, [](gguf_context * c) { set_ints(c, "vadiv.hadamard.weight_names", {1}); }},
         "vadiv.hadamard.weight_names has wrong array element type i32"},
        {"explicit without widths", {"llama", false, [](gguf_context * c) { explicit_signs(c, {}, {}); }},
         "vadiv.hadamard.sign_mode is explicit but sign_widths is empty"},
        {"explicit without values",
         {"llama", false, [](gguf_context * c) {
              // The helper writes both arrays, so the values are removed again afterwards: this
              // row is about an absent key, not an empty array.
              explicit_signs(c, {64}, {});
              gguf_remove_key(c, "vadiv.hadamard.sign_values");
          }},
         "array key not found in model: vadiv.hadamard.sign_values"},
        {"sign values as floats",
         {"llama", false, [](gguf_context * c) {
              // Valid integer signs come first; the float array then replaces them with the same
              // length and values, so that nothing but the element type is wrong.
              explicit_signs(c, {64}, ones(64));
              const std::vector<float> f(64, 1.0f);
              gguf_set_arr_data(c, "vadiv.hadamard.sign_values", GGUF_TYPE_FLOAT32, f.data(), f.size());
          }},
         "vadiv.hadamard.sign_values has wrong array element type f32"},
        {"sign widths as bytes",
         {"llama", false, [](gguf_context * c) {
              explicit_signs(c, {64}, ones(64));
              // 64 fits in a byte and would be a valid width, so the refusal rests on the element
              // type. The message differs from the one for float signs and does not name the type
              // found.
              const uint8_t w = 64;
              gguf_set_arr_data(c, "vadiv.hadamard.sign_widths", GGUF_TYPE_UINT8, &w, 1);
          }},
         "vadiv.hadamard.sign_widths is not a string/float32/uint32/int32/uint64 array"},
        {"duplicate width", {"llama", false, [](gguf_context * c) { explicit_signs(c, {64, 64}, ones(128)); }},
         "duplicate vadiv.hadamard sign width: 64"},
        {"values left over", {"llama", false, [](gguf_context * c) { explicit_signs(c, {64, 128}, ones(200)); }},
         "vadiv.hadamard.sign_values length mismatch"},
        {"values too short", {"llama", false, [](gguf_context * c) { explicit_signs(c, {64, 128}, ones(100)); }},
         "invalid vadiv.hadamard sign width: 128"},
        {"width not a multiple of the block", {"llama", false, [](gguf_context * c) { explicit_signs(c, {48}, ones(48)); }},
         "invalid vadiv.hadamard sign width: 48"},
        {"negative width", {"llama", false, [](gguf_context * c) { explicit_signs(c, {-64}, ones(64)); }},
         "invalid vadiv.hadamard sign width: -64"},
        {"sign value 2",
         {"llama", false, [](gguf_context * c) {
              std::vector<int32_t> v = ones(64);
              // One bad sign among 64, with the length right, so the check has to look at the
              // values and not just count them.
              v[5] = 2;
              explicit_signs(c, {64}, v);
          }},
         "vadiv.hadamard sign values must be +/-1"},
        {"qwen2", {"qwen2", false, nullptr},
         "vadiv.hadamard: arch 'qwen2' is not verified to apply the activation transform to all folded weights"},
        {"layer not a number",
         {"llama", false, [](gguf_context * c) { set_strings(c, "vadiv.hadamard.weight_names", {"blk.x.ffn_up.weight"}); }},
         "vadiv.hadamard: weight 'blk.x.ffn_up.weight' is not on a verified Hadamard-aware matmul path"},
        {"a bias",
         {"llama", false, [](gguf_context * c) { set_strings(c, "vadiv.hadamard.weight_names", {"blk.7.ffn_up.bias"}); }},
         "vadiv.hadamard: weight 'blk.7.ffn_up.bias' is not on a verified Hadamard-aware matmul path"},
        {"text after the name",
         {"llama", false, [](gguf_context * c) {
              set_strings(c, "vadiv.hadamard.weight_names", {"blk.7.ffn_up.weight.extra"});
          }},
         "vadiv.hadamard: weight 'blk.7.ffn_up.weight.extra' is not on a verified Hadamard-aware matmul path"},
        {"embedding as a folded weight, before the latent list",
         {"llama", false, [](gguf_context * c) {
              // Both lists are wrong here. The message names the embedding and not output.weight,
              // which shows that the folded weights are checked before the inverse tables.
              set_strings(c, "vadiv.hadamard.weight_names", {"token_embd.weight"});
              set_strings(c, "vadiv.hadamard.inverse_weight_names", {"output.weight"});
          }},
         "vadiv.hadamard: weight 'token_embd.weight' is not on a verified Hadamard-aware matmul path"},
        {"duplicate weight",
         {"llama", false, [](gguf_context * c) {
              set_strings(c, "vadiv.hadamard.weight_names", {"blk.0.attn_q.weight", "blk.0.attn_q.weight"});
          }},
         "duplicate vadiv.hadamard weight: blk.0.attn_q.weight"},
        {"inverse table other than the embedding",
         {"llama", false, [](gguf_context * c) { set_strings(c, "vadiv.hadamard.inverse_weight_names", {"output.weight"}); }},
         "vadiv.hadamard: weight 'output.weight' is not a verified inverse-after-lookup table"},
        {"inverse table twice",
         {"llama", true, [](gguf_context * c) {
              // The file has its own output tensor, so the refusal of an embedding used as the
              // head under version 1, two rows down, cannot be the cause here.
              set_strings(c, "vadiv.hadamard.inverse_weight_names", {"token_embd.weight", "token_embd.weight"});
          }},
         "duplicate vadiv.hadamard inverse weight: token_embd.weight"},
        {"version 1 latent embedding as the head",
         {"llama", false, [](gguf_context * c) { set_strings(c, "vadiv.hadamard.inverse_weight_names", {"token_embd.weight"}); }},
         "a tied Hadamard output requires version 2 and tied_output=true"},
        {"tied without a latent embedding",
         {"llama", false, [](gguf_context * c) {
              // Starts from the valid version 2 and takes away the inverse list, leaving a tied
              // output with no latent embedding to share.
              version_2(c);
              gguf_remove_key(c, "vadiv.hadamard.inverse_weight_names");
          }},
         "vadiv.hadamard.tied_output requires a latent token embedding"},
        {"weight not in the file",
         {"llama", false, [](gguf_context * c) { set_strings(c, "vadiv.hadamard.weight_names", {"blk.3.attn_q.weight"}); }},
         "vadiv.hadamard weight not found: blk.3.attn_q.weight"},
        {"block wider than the input",
         {"llama", false, [](gguf_context * c) { gguf_set_val_u32(c, "vadiv.hadamard.block_size", 128); }},
         "vadiv.hadamard block size 128 does not divide input dimension 64 for blk.0.attn_q.weight"},
        {"no sign vector for a width", {"llama", false, [](gguf_context * c) { explicit_signs(c, {64}, ones(64)); }},
         "vadiv.hadamard has no sign vector for width 128 (blk.0.ffn_down.weight)"},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const row & r = rows[i];
        SCOPED_TRACE(r.what);
        // The index gives each row its own file name in the test's scratch folder.
        const std::string path = (dir_ / ("case-" + std::to_string(i) + ".gguf")).string();
        r.file.write(path);
        // A loaded model first, so that the refusal is seen to leave the slot empty.
        std::array<double, 12> ok{};
        // Fatal, because without a loaded model the null checks below would prove nothing.
        ASSERT_EQ(cv_g72_02(kStories.c_str(), 0, 1, 0, nullptr, 0, ok.data()), 0);
        std::array<double, 12> stats{};
        // Capture starts after the good load, so the log holds the output of the refused load
        // alone.
        testing::internal::CaptureStderr();
        const int32_t result = cv_g72_02(path.c_str(), 4096, 1, 0, nullptr, 0, stats.data());
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, -2);
        // The newline at the end makes the match cover the whole message: "block_size: 48" would
        // otherwise also be found in a line ending in 480.
        EXPECT_NE(log.find("error loading model hyperparameters: " + r.message + "\n"), std::string::npos) << log;
        // Both pointers must be null: the earlier model is gone too, and its context with it.
        EXPECT_EQ(g_engine.main_model, nullptr);
        EXPECT_EQ(g_engine.main_ctx, nullptr);
        // The secondary slot refuses it the same way.
        std::array<double, 8> sec{};
        // Only the result and the empty slot are checked here; the message was compared for the
        // main load.
        EXPECT_EQ(cv_g72_03(path.c_str(), 2048, 1, nullptr, 0, sec.data()), -2);
        EXPECT_EQ(g_engine.sec_model, nullptr);
    }
}

// Foldings the checks let through, read back as the records the library
// must report once it has built them.
TEST_F(HadamardKeys, ValidFoldingsGiveTheirRecordCounts) {
    struct row {
        const char * what;
        small_file file;
        // forward counts the weights that are folded for a matrix product, inverse the tables that
        // are turned back after a lookup. The tied row expects 3 and 1: its two listed weights and
        // one more for the embedding used as the head, and the same embedding once as a table.
        size_t forward, inverse;
    };
    const std::vector<row> rows = {
        {"identity signs", {"llama", false, nullptr}, 2, 0},
        {"identity ignores malformed sign arrays",
         {"llama", false, [](gguf_context * c) {
              // A repeated width, one that is no multiple of 32 and a sign of 2 are each refused
              // under explicit signs. With identity signs the arrays must not matter.
              set_ints(c, "vadiv.hadamard.sign_widths", {48, 48});
              set_ints(c, "vadiv.hadamard.sign_values", {2});
          }},
         2, 0},
        {"explicit signs stored as u32",
         {"llama", false, [](gguf_context * c) {
              explicit_signs(c, {64, 128}, ones(192));
              // Replaces the widths written as i32 by the same numbers as u32. The sign values
              // stay i32, so the two arrays may differ in type.
              set_ints(c, "vadiv.hadamard.sign_widths", {64, 128}, GGUF_TYPE_UINT32);
          }},
         2, 0},
        {"tied latent embedding", {"llama", false, version_2}, 3, 1},
        {"version 1 latent embedding with its own head",
         {"llama", true, [](gguf_context * c) {
              set_strings(c, "vadiv.hadamard.inverse_weight_names", {"token_embd.weight"});
              // Replaces the default list, so ffn_down is no longer folded and the count stays at
              // 2, now with the head as the second weight.
              set_strings(c, "vadiv.hadamard.weight_names", {"blk.0.attn_q.weight", "output.weight"});
          }},
         2, 1},
        {"block size 1", {"llama", false, [](gguf_context * c) { gguf_set_val_u32(c, "vadiv.hadamard.block_size", 1); }},
         2, 0},
        {"qwen3moe", {"qwen3moe", false, nullptr}, 2, 0},
        {"no keys at all", {"qwen2", false, [](gguf_context * c) {
              // The block size, transform and other keys stay in the file. With the version and
              // the weight names gone it counts as unfolded, so even qwen2, refused above with the
              // full keys, is let through with an empty plan.
              gguf_remove_key(c, "vadiv.hadamard.version");
              gguf_remove_key(c, "vadiv.hadamard.weight_names");
          }},
         0, 0},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const row & r = rows[i];
        SCOPED_TRACE(r.what);
        const std::string path = (dir_ / ("valid-" + std::to_string(i) + ".gguf")).string();
        r.file.write(path);
        gguf_init_params params{};
        // The checks need the keys and the tensor shapes, so the tensor data can stay in the file.
        params.no_alloc = true;
        gguf_context * ctx = gguf_init_from_file(path.c_str(), params);
        ASSERT_NE(ctx, nullptr);
        // A new plan for each row, so that no counts carry over from the row before.
        hadamard_plan plan;
        std::string error;
        // Called directly, so a failure shows the reason in error without a search through a log.
        EXPECT_TRUE(hadamard_validate(ctx, plan, error)) << error;
        EXPECT_EQ(plan.forward, r.forward);
        EXPECT_EQ(plan.inverse, r.inverse);
        gguf_free(ctx);
    }
}

TEST(HadamardNames, TheFoldingNameRule) {
    // Accepted are output.weight as a whole and blk, a layer number, a known matrix name and
    // weight, joined by dots. The number may have more than one digit, as in blk.12.
    for (const char * name : {"output.weight", "blk.7.ffn_up.weight", "blk.12.attn_qkv.weight", "blk.0.ssm_out.weight",
                              "blk.3.ffn_gate_up_exps.weight", "blk.1.ffn_down_shexp.weight"}) {
        EXPECT_TRUE(hadamard_matmul_weight_name(name)) << name;
    }
    // Near misses, each breaking one part of the rule: a layer that is a letter or empty, a lost
    // dot, text before or after a valid name, a bias. ffn_gate_inp and attn_norm have the right
    // form but are not among the accepted matrices, and token_embd.weight belongs in the inverse
    // list instead.
    for (const char * name : {"token_embd.weight", "blk.x.ffn_up.weight", "blk..ffn_up.weight", "blk.7.ffn_up.bias",
                              "blk.7.ffn_up.weight.extra", "blk.7.ffn_gate_inp.weight", "blk.7.attn_norm.weight",
                              "blk.7ffn_up.weight", "xblk.7.ffn_up.weight", "output.weightx"}) {
        EXPECT_FALSE(hadamard_matmul_weight_name(name)) << name;
    }
}

}  // namespace
