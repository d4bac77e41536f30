// Files the inference library would abort on, each class by a few members:
// every load export refuses them with -2 and the reason in the description
// buffer, before the library sees them. Next to them, edits of the same
// files that stay within what the library accepts still load.
#include "corvane_llama_moe.h"

#include "gguf-image.h"
#include "state/engine-state.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Edits generated model files in memory, writes each result to a temporary directory and passes it
// to the load exports. A test is a table of rows, each naming a base model, an edit and the
// expected reason; run() goes through them, write() makes the file and expect_each_load() tries it
// as a main, a streamed and a secondary load. Edits are closures that run only when their file is
// written. They can be chained with both(), where the order counts because keys take the
// architecture name current at that moment.
const std::string kModels = std::string(CORVANE_BUILD_DIR) + "/test-models/";

using edit = std::function<void(gguf_image &)>;

// A null change writes the base model as it is. reason is matched as a substring, so it should be
// long enough to tell one refusal from another.
struct row {
    const char * what;
    const char * base;    // a generated model under test-models/
    edit         change;
    const char * reason;  // part of the description a refusal writes; nullptr: the file must load
};

// The key has to exist, since the result of find is dereferenced without a check.
gguf_entry & tokens(gguf_image & img) { return *img.find("tokenizer.ggml.tokens"); }

// The arguments are captured by value because the edit runs after this function has returned.
edit token_text(size_t at, std::string text) {
    return [at, text](gguf_image & img) { tokens(img).strings[at] = text; };
}

// Gives two ids the same text while the vocabulary keeps its size.
edit copy_token(size_t from, size_t to) {
    return [from, to](gguf_image & img) { tokens(img).strings[to] = tokens(img).strings[from]; };
}

// key is written without its architecture prefix, which is looked up when the edit runs. After
// architecture("minicpm"), the key rope.dimension_count becomes minicpm.rope.dimension_count.
edit set_f32(std::string key, float v) {
    return [key, v](gguf_image & img) { img.set_f32(img.architecture() + "." + key, v); };
}

edit set_u32(std::string key, uint32_t v) {
    return [key, v](gguf_image & img) { img.set_u32(img.architecture() + "." + key, v); };
}

// A scalar integer of a signed type, written in the width of its tag.
edit set_signed(std::string key, uint32_t tag, int64_t v) {
    return [key, tag, v](gguf_image & img) {
        // Makes sure that the entry exists; its tag and bytes are then replaced below.
        img.set_u32(img.architecture() + "." + key, 0);
        gguf_entry & e = *img.find(img.architecture() + "." + key);
        e.tag = tag;
        // The width has to follow the tag before the copy, which takes its length from it: -1 as
        // INT8 is the single byte 0xFF, and -128 is 0x80.
        e.bytes.resize(gguf_tag_size(tag));
        std::memcpy(e.bytes.data(), &v, e.bytes.size());  // the low bytes: two's complement in any width
    };
}

edit tokenizer_model(std::string v) {
    return [v](gguf_image & img) { img.set_string("tokenizer.ggml.model", v); };
}

// general.alignment changed; the data stays where it was, or moves onto the
// new grid.
edit alignment(uint32_t a, bool relayout) {
    return [a, relayout](gguf_image & img) {
        img.set_u32("general.alignment", a);
        if (relayout) {
            img.relayout(a);
        }
    };
}

// The same with a metadata length that puts the data section, as the new
// alignment places it, off the 32-byte grid.
edit alignment_off_grid(uint32_t a, bool relayout) {
    return [a, relayout](gguf_image & img) {
        // Comes first, because the alignment key can itself change the metadata length that the
        // loop below measures.
        alignment(a, relayout)(img);
        img.set_string("test.padding", "");
        // Rounds the metadata length up to a multiple of a, afresh on each call because the
        // padding grows. With a = 16, a length of 1010 gives 1024, which is on the 32-byte grid;
        // padding it to 1025 gives 1040, which is 16 bytes off.
        auto data_start = [&] { return (img.metadata_bytes() + a - 1) / a * a; };
        // Ends only for alignments that are not multiples of 32, such as the 1, 8 and 16 used
        // here; with 32 or 64 each start would lie on the grid and the loop would not stop.
        while (data_start() % 32 == 0) {
            img.find("test.padding")->strings.front() += ' ';
        }
    };
}

// The file claims another architecture, its keys renamed with it.
edit architecture(std::string to) {
    return [to](gguf_image & img) {
        // Read before general.architecture changes, since afterwards the old prefix could no
        // longer be found. The dot keeps a longer name that merely begins the same way from
        // matching.
        const std::string from = img.architecture() + ".";
        img.set_string("general.architecture", to);
        for (auto & e : img.entries) {
            if (e.key.starts_with(from)) {
                e.key = to + "." + e.key.substr(from.size());
            }
        }
    };
}

// Runs a, then b on the result. A rename therefore goes first, so that a key set by b gets the new
// prefix.
edit both(edit a, edit b) {
    return [a, b](gguf_image & img) {
        a(img);
        b(img);
    };
}

// NaN compares false with everything, so a check for negative values alone would let it through.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

class ModelFileChecks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes running at the same time out of each other's files.
        dir_ = fs::temp_directory_path() / ("engine-file-checks-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }
    void TearDown() override {
        cv_g72_15();
        cv_g72_04();
    }

    // File names repeat between tests, as i starts at 0 in each table. That works because a case
    // is loaded and unloaded before the next one is written.
    static std::string write(const row & r, size_t i) {
        gguf_image img;
        EXPECT_TRUE(gguf_image_read(kModels + r.base + ".gguf", img)) << r.base;
        // A row with nullptr holds an empty std::function, and calling that would throw.
        if (r.change) {
            r.change(img);
        }
        const std::string path = (dir_ / ("case-" + std::to_string(i) + ".gguf")).string();
        EXPECT_TRUE(write_file(path, img.bytes_of()));
        return path;
    }

    // The main load, the streamed main load and the secondary load.
    static void expect_each_load(const std::string & path, const row & r) {
        struct load {
            const char * name;
            int32_t      offload;  // -1: the secondary load
        };
        // offload doubles as the selector: 0 and 1 are passed to the main load, while -1 is never
        // passed on and picks the secondary load.
        for (const load l : {load{"main", 0}, load{"streamed", 1}, load{"secondary", -1}}) {
            SCOPED_TRACE(l.name);
            // If a refusal leaves the description alone, this text shows up in the failure
            // message.
            char desc[256] = "untouched";
            int32_t result = 0;
            if (l.offload >= 0) {
                std::array<double, 12> stats{};
                result = cv_g72_02(path.c_str(), 0, 1, l.offload, desc, sizeof desc, stats.data());
            } else {
                std::array<double, 8> stats{};
                result = cv_g72_03(path.c_str(), 0, 1, desc, sizeof desc, stats.data());
            }
            if (r.reason == nullptr) {
                EXPECT_EQ(result, 0) << desc;
            } else {
                EXPECT_EQ(result, -2);
                EXPECT_NE(std::strstr(desc, r.reason), nullptr) << "description: " << desc;
                // Both models are checked whichever load was tried: a refusal must leave neither
                // of them behind.
                EXPECT_EQ(g_engine.main_model, nullptr);
                EXPECT_EQ(g_engine.sec_model, nullptr);
            }
            // Clears the engine between the three loads, so that a model accepted by one does not
            // stay in memory, or in these pointers, during the next.
            cv_g72_15();
            cv_g72_04();
        }
    }

    static void run(const std::vector<row> & rows) {
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i].what);
            expect_each_load(write(rows[i], i), rows[i]);
        }
    }

    static fs::path dir_;
};
fs::path ModelFileChecks::dir_;

// Most rows give two ids one text, across several tokenizers and vocabularies, as a text must lead
// back to a single id. The others take the vocabulary away or name a tokenizer that does not fit
// the tokens in the file.
TEST_F(ModelFileChecks, VocabularyTheTokenizerCannotBeBuiltFrom) {
    const char * same = "have the same text";
    run({
        {"two ordinary tokens, SentencePiece", "mutation-dense-spm", copy_token(700, 701), same},
        {"a byte token copied over a piece", "mutation-moe-spm", copy_token(13, 4000), same},
        {"two ordinary tokens, byte-level BPE", "mutation-dense-bpe-chatml", copy_token(300, 301), same},
        {"a chat marker twice", "mutation-moe-bpe", copy_token(1635, 2), same},
        {"a copied vocabulary", "mutation-dense-stories-harmony", copy_token(1, 400), same},
        // The library names an empty token after its id; another token may hold that name.
        {"an empty token and its placeholder name", "mutation-moe-fused-bpe",
         both(token_text(40, ""), token_text(41, "[EMPTY_40]")), same},
        {"no vocabulary", "mutation-dense-bpe-chatml", tokenizer_model("none"), "has no vocabulary"},
        {"no vocabulary, the other spelling", "mutation-moe-fused-stories", tokenizer_model("no_vocab"),
         "has no vocabulary"},
        {"WordPiece over byte tokens", "mutation-dense-spm", tokenizer_model("bert"), "byte token"},
    });
}

// Covers a negative value, NaN and both infinities, and an epsilon key other than the RMS one.
// Zero is the accepted edge and sits in the table of files that still load.
TEST_F(ModelFileChecks, NormEpsilonTheKernelsAssert) {
    const char * bad = "a norm epsilon must be finite and not negative";
    run({
        {"negative", "mutation-dense-spm", set_f32("attention.layer_norm_rms_epsilon", -1e-6f), bad},
        {"NaN", "mutation-moe-bpe", set_f32("attention.layer_norm_rms_epsilon", kNaN), bad},
        {"infinite", "mutation-moe-fused-bpe", set_f32("attention.layer_norm_rms_epsilon", kInf), bad},
        {"minus infinity", "mutation-dense-q8-bpe", set_f32("attention.layer_norm_rms_epsilon", -kInf), bad},
        {"another norm's epsilon", "mutation-dense-bpe-chatml", set_f32("attention.layer_norm_epsilon", -1.0f), bad},
    });
}

// Tensors are matched by their full name, and a name that matches none changes nothing. In a row
// that expects a load, a misspelt name would therefore pass without testing the type.
edit tensor_type(std::string name, uint32_t type) {
    return [name, type](gguf_image & img) {
        for (auto & t : img.tensors) {
            if (t.name == name) {
                img.retype(t, type);
            }
        }
    };
}

// Three kinds of refusal: types that no kernel takes anywhere, types that are fine for projections
// but not for norms and attention sinks, and data that starts off the 32-byte grid. The first two
// depend on the tensor's role: F16 is refused for a norm here, yet loads for a projection in the
// table of accepted files.
TEST_F(ModelFileChecks, TensorsTheKernelsCannotTake) {
    const char * off = "off the 32-byte grid";
    const char * kernel = "which no compute kernel takes";
    const char * only_f32 = "the kernels take such tensors only as F32";
    // ggml_type values: F16 1, Q8_0 8, I16 25, I32 26, F64 28, BF16 30.
    run({
        {"an I32 projection", "mutation-dense-bpe-chatml", tensor_type("blk.1.attn_v.weight", 26), kernel},
        {"an I16 projection", "mutation-dense-q8-bpe", tensor_type("blk.0.ffn_up.weight", 25), kernel},
        {"an F64 embedding", "mutation-moe-spm", tensor_type("token_embd.weight", 28), kernel},
        {"an I32 norm", "mutation-moe-fused-bpe", tensor_type("blk.0.attn_norm.weight", 26), kernel},
        {"an F16 norm", "mutation-dense-bpe-chatml", tensor_type("blk.0.attn_norm.weight", 1), only_f32},
        {"a BF16 head norm", "mutation-moe-bpe", tensor_type("blk.1.attn_k_norm.weight", 30), only_f32},
        {"Q8_0 output norm", "mutation-dense-spm", tensor_type("output_norm.weight", 8), only_f32},
        {"F16 attention sinks", "mutation-moe-fused-bpe", tensor_type("blk.0.attn_sinks.weight", 1), only_f32},

        {"alignment 16, data left in place", "mutation-dense-spm", alignment_off_grid(16, false), off},
        {"alignment 8, data left in place", "mutation-moe-bpe", alignment_off_grid(8, false), off},
        {"alignment 16, data laid out on it", "mutation-moe-fused-stories", alignment_off_grid(16, true), off},
        {"alignment 1, data laid out on it", "mutation-dense-q8-bpe", alignment_off_grid(1, true), off},
    });
}

// The rotary width has to equal the head width, so smaller and larger values are both refused,
// even 15, which is one short of 16. The minicpm rows rename the architecture first, so that the
// width lands under the new prefix and the checks for that name apply.
TEST_F(ModelFileChecks, HeadWidthsTheGraphAsserts) {
    const char * rotary = "needs the rotary width";
    run({
        {"granite_swa, half the head", "mutation-moe-fused-bpe", set_u32("rope.dimension_count", 8), rotary},
        {"granite_swa, twice the head", "mutation-moe-fused-stories", set_u32("rope.dimension_count", 32), rotary},
        {"qwen3moe", "mutation-moe-spm", set_u32("rope.dimension_count", 4), rotary},
        {"llama", "mutation-dense-bpe-chatml", set_u32("rope.dimension_count", 15), rotary},
        // minicpm builds granite's graph and holds its assertions.
        {"minicpm", "mutation-dense-spm", both(architecture("minicpm"), set_u32("rope.dimension_count", 8)), rotary},
        {"minicpm, value heads of another width", "mutation-dense-bpe-chatml",
         both(architecture("minicpm"), set_u32("attention.value_length", 8)), "key and value heads of one width"},
        {"granite_swa, sliding-window rotary width", "mutation-moe-fused-bpe",
         set_u32("rope.dimension_count_swa", 8), "sliding-window head and rotary widths"},
        {"value heads of another width", "mutation-dense-spm", set_u32("attention.value_length", 8),
         "key and value heads of one width"},
        {"granite_swa without a sliding-window layer", "mutation-moe-fused-bpe",
         [](gguf_image & img) {
             gguf_entry & p = *img.find("granite_swa.attention.sliding_window_pattern");
             // Clears the flags but keeps their number, so the pattern still fits the layer count
             // and only the absence of a sliding-window layer is left to refuse.
             std::fill(p.bytes.begin(), p.bytes.end(), 0);
         },
         "needs a sliding-window layer"},
    });
}

// The counts depend on each other: experts need some used per token, used experts may not exceed
// the experts, and groups need experts, must be fewer than them, divide them evenly and have some
// used. Each row breaks one of these rules and expects the reason for that rule, so the order of
// the checks matters when a file breaks several.
TEST_F(ModelFileChecks, ExpertCountsTheLoaderAsserts) {
    run({
        {"experts without any used", "mutation-dense-spm", set_u32("expert_count", 2), "none used per token"},
        {"used experts without experts", "mutation-dense-bpe-chatml", set_u32("expert_used_count", 1),
         "exceeds expert_count 0"},
        {"expert groups without experts", "mutation-dense-q8-bpe", set_u32("expert_group_count", 1),
         "without experts"},
        {"as many groups as experts", "mutation-moe-bpe", set_u32("expert_group_count", 4), "is not below expert_count"},
        {"groups that do not divide the experts", "mutation-moe-spm", set_u32("expert_group_count", 3),
         "not a multiple"},
        {"groups with none used", "mutation-moe-fused-bpe", set_u32("expert_group_count", 2),
         "expert_group_used_count 0"},
    });
}

// Each limit on both sides of it: the last value the engine takes loads, the
// first past it is refused by every load export. Past the layer limit and at
// every expert-group count in use the library would abort.
TEST_F(ModelFileChecks, LimitsOnBothSides) {
    // With two groups the used count may run only from 1 to 2 - 1 = 1, so 1 loads and 2 is
    // refused.
    const edit two_groups = set_u32("expert_group_count", 2);
    run({
        {"512 experts", "limits-moe-512-experts", nullptr, nullptr},
        {"513 experts", "limits-moe-513-experts", nullptr, "expert_count 513 is outside 0..512"},
        {"one layer", "mutation-dense-q8-bpe", nullptr, nullptr},
        {"no layers", "mutation-dense-q8-bpe", set_u32("block_count", 0), "block_count 0 is outside 1..512"},
        {"512 layers", "limits-dense-512-layers", nullptr, nullptr},
        {"513 layers", "limits-dense-512-layers", set_u32("block_count", 513), "block_count 513 is outside 1..512"},
        {"one of two expert groups used", "mutation-moe-bpe", both(two_groups, set_u32("expert_group_used_count", 1)),
         nullptr},
        {"both of two expert groups used", "mutation-moe-bpe", both(two_groups, set_u32("expert_group_used_count", 2)),
         "expert_group_used_count 2 is outside 1..1"},
    });
}

// Signed metadata is read with its sign, in every width: -1 is below a range
// that starts at 0 or 1, never the largest value of its width.
TEST_F(ModelFileChecks, SignedValuesKeepTheirSign) {
    // The INT8 rows are the sharpest. Read without its sign, -1 would be 255 and -128 would be
    // 128, both inside the accepted ranges 1..512 and 0..512, and the file would pass. In the
    // wider types an unsigned reading would also be refused, but with another number, which is why
    // the reason includes the -1.
    run({
        {"block_count -1 as INT8", "mutation-dense-q8-bpe", set_signed("block_count", TAG_I8, -1),
         "block_count -1 is outside"},
        {"block_count -1 as INT16", "mutation-dense-q8-bpe", set_signed("block_count", TAG_I16, -1),
         "block_count -1 is outside"},
        {"block_count -1 as INT32", "mutation-dense-q8-bpe", set_signed("block_count", TAG_I32, -1),
         "block_count -1 is outside"},
        {"block_count -1 as INT64", "mutation-dense-q8-bpe", set_signed("block_count", TAG_I64, -1),
         "block_count -1 is outside"},
        {"expert_count -1 as INT8", "mutation-moe-bpe", set_signed("expert_count", TAG_I8, -1),
         "expert_count -1 is outside"},
        {"expert_count -128 as INT8", "mutation-moe-spm", set_signed("expert_count", TAG_I8, -128),
         "expert_count -128 is outside"},
    });
}

// Edits that stay inside what the library takes: the checks let them through.
TEST_F(ModelFileChecks, FilesTheLibraryAcceptsStillLoad) {
    // Starts with base models as generated, which shows that refusals elsewhere come from the
    // edits and not from the files. The remaining rows sit just inside a rule tested above, such
    // as epsilon 0, alignment 64, a single expert group, or widths of 16 written out although they
    // are the defaults.
    run({
        {"dense, SentencePiece", "mutation-dense-spm", nullptr, nullptr},
        {"dense, byte-level BPE", "mutation-dense-bpe-chatml", nullptr, nullptr},
        {"dense, copied vocabulary with harmony markers", "mutation-dense-stories-harmony", nullptr, nullptr},
        {"dense, Q8_0", "mutation-dense-q8-bpe", nullptr, nullptr},
        {"MoE", "mutation-moe-bpe", nullptr, nullptr},
        {"MoE, think template", "mutation-moe-spm", nullptr, nullptr},
        {"fused MoE", "mutation-moe-fused-bpe", nullptr, nullptr},
        {"fused MoE, copied vocabulary", "mutation-moe-fused-stories", nullptr, nullptr},
        {"epsilon zero", "mutation-dense-spm", set_f32("attention.layer_norm_rms_epsilon", 0.0f), nullptr},
        {"an empty token", "mutation-dense-bpe-chatml", token_text(500, ""), nullptr},
        {"alignment 64, data laid out on it", "mutation-moe-bpe", alignment(64, true), nullptr},
        {"alignment 32 written out", "mutation-moe-fused-bpe", alignment(32, false), nullptr},
        {"an F16 projection", "mutation-dense-bpe-chatml", tensor_type("blk.1.attn_v.weight", 1), nullptr},
        {"a Q8_0 router", "mutation-moe-bpe", tensor_type("blk.0.ffn_gate_inp.weight", 8), nullptr},
        {"one expert group", "mutation-moe-spm", set_u32("expert_group_count", 1), nullptr},
        {"granite_swa with one sliding-window layer of two", "mutation-moe-fused-stories",
         [](gguf_image & img) {
             gguf_entry & p = *img.find("granite_swa.attention.sliding_window_pattern");
             // One flag per layer: the second of the two layers uses the sliding window, which is
             // enough to satisfy the check that refuses a pattern of zeros.
             p.bytes = {0, 1};
         },
         nullptr},
        {"a dense model named minicpm", "mutation-dense-spm", architecture("minicpm"), nullptr},
        {"widths given that equal the defaults", "mutation-dense-spm",
         both(set_u32("attention.value_length", 16), set_u32("rope.dimension_count", 16)), nullptr},
    });
}

}  // namespace
