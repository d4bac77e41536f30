/*
 * Assembles a whole model in memory and then writes it in one go. Architecture keys come first,
 * then the vocabulary, whose final token count sizes the tensors; each tensor's values are drawn,
 * skewed, folded and quantised in that order. Folding keys and padding follow, because the first
 * needs the list of folded tensors and the second measures everything before it. The gguf context
 * only borrows the tensor bytes, so their buffers live until the write is done.
 */
#include "model-writer.h"

#include "chat-templates.h"
#include "hadamard-fold.h"
#include "model-layout.h"
#include "prng.h"
#include "router-skew.h"
#include "vocab-copy.h"

#include "ggml.h"
#include "gguf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace {

// An unknown key is skipped by the model loader, whereas an unknown tensor makes
// it refuse the file: so a file is grown to a minimum size with a string value.
constexpr const char * k_padding_key = "corvane.fixture.padding";

struct gguf_deleter {
    void operator()(gguf_context * ctx) const { gguf_free(ctx); }
};
struct ggml_deleter {
    void operator()(ggml_context * ctx) const { ggml_free(ctx); }
};

// Produces the final bytes of one tensor. All work up to quantisation is on floats, laid out row
// after row with ne[0] values in each, so the skew and the folding see exact values whatever the
// stored type.
std::vector<uint8_t> tensor_bytes(const fixture_options & opts, const fixture_tensor_spec & spec) {
    const uint64_t seed = opts.seed;
    const int64_t n_per_row = spec.ne[0];
    const int64_t n_rows = spec.ne[1] * spec.ne[2] * spec.ne[3];
    std::vector<float> values(static_cast<size_t>(n_per_row * n_rows));
    if (spec.fill == FIXTURE_FILL_ONES) {
        std::fill(values.begin(), values.end(), 1.0f);
    } else {
        fixture_prng prng(fixture_stream_seed(seed, spec.name));
        for (float & v : values) {
            v = prng.next_signed_unit() * spec.scale;
        }
    }
    // Skew first: a folded model is the folding of the skewed one.
    fixture_router_skew_apply(opts, spec.name, values, n_per_row);
    if (fixture_fold_applies(opts, spec.name)) {
        fixture_fold_rows(opts, values, n_per_row);
    }
    // Quantised types pack values in blocks, so the row size is not a width times an element size:
    // 64 values take 256 bytes as F32 but 68 as Q8_0, two blocks of 34.
    const size_t row_size = ggml_row_size(spec.type, n_per_row);
    std::vector<uint8_t> bytes(row_size * static_cast<size_t>(n_rows));
    if (spec.type == GGML_TYPE_F32) {
        std::memcpy(bytes.data(), values.data(), bytes.size());
    } else {
        ggml_quantize_chunk(spec.type, values.data(), bytes.data(), 0, n_rows, n_per_row, nullptr);
    }
    return bytes;
}

// Offsets count from the start of the data section and grow in the order of adding, so the last
// tensor's end, rounded up to the alignment, is the section's length. With an end of 100 and an
// alignment of 32, 131 / 32 * 32 gives 128.
uint64_t expected_file_size(const gguf_context * ctx) {
    const int64_t n = gguf_get_n_tensors(ctx);
    const uint64_t meta = gguf_get_meta_size(ctx);
    if (n == 0) {
        return meta;
    }
    const uint64_t align = gguf_get_alignment(ctx);
    const uint64_t end = gguf_get_tensor_offset(ctx, n - 1) + gguf_get_tensor_size(ctx, n - 1);
    return meta + (end + align - 1) / align * align;
}

void pad_to_min_size(gguf_context * ctx, uint64_t min_size) {
    if (expected_file_size(ctx) >= min_size) {
        return;
    }
    // measured with the key present but empty, so that only the data section's
    // alignment can make the total overshoot
    gguf_set_val_str(ctx, k_padding_key, "");
    uint64_t size = expected_file_size(ctx);
    uint64_t length = 0;
    // Added characters may first fill slack left by the alignment of the metadata, so one pass can
    // still fall short. Each pass adds at least one more character, which ensures that the loop
    // ends.
    while (size < min_size) {
        length += min_size - size;
        gguf_set_val_str(ctx, k_padding_key, std::string(length, ' ').c_str());
        size = expected_file_size(ctx);
    }
}

} // namespace

bool fixture_write_model(const fixture_options & opts, std::string & error) {
    std::unique_ptr<gguf_context, gguf_deleter> gguf(gguf_init_empty());

    // architecture keys first, as converters write them
    fixture_layout_set_keys(opts, gguf.get());
    const fixture_chat_template * tmpl = fixture_chat_template_find(opts.chat_template);
    std::span<const fixture_chat_token> extra_tokens;
    if (opts.chat_tokens && tmpl != nullptr) {
        extra_tokens = tmpl->tokens;
    }
    uint32_t n_vocab = 0;
    // n_vocab comes back with the appended chat tokens counted, so the vocab_size key and the
    // tensor shapes below must wait for it.
    if (!fixture_copy_vocab(opts.vocab_path, extra_tokens, gguf.get(), n_vocab, error)) {
        return false;
    }
    fixture_layout_set_vocab_size(opts, n_vocab, gguf.get());

    if (tmpl != nullptr && !tmpl->text.empty()) {
        gguf_set_val_str(gguf.get(), "tokenizer.chat_template", std::string(tmpl->text).c_str());
    }

    const std::vector<fixture_tensor_spec> specs = fixture_layout_tensors(opts, n_vocab);
    ggml_init_params params = {};
    // With no_alloc the context holds only tensor descriptions, so one overhead per tensor, plus
    // one spare, is enough.
    params.mem_size = (specs.size() + 1) * ggml_tensor_overhead();
    params.no_alloc = true;
    std::unique_ptr<ggml_context, ggml_deleter> meta(ggml_init(params));

    // gguf only keeps pointers to the data until the file is written
    std::vector<std::vector<uint8_t>> data;
    data.reserve(specs.size());
    std::vector<std::string> folded;
    for (const fixture_tensor_spec & spec : specs) {
        ggml_tensor * t = ggml_new_tensor(meta.get(), spec.type, spec.n_dims, spec.ne.data());
        ggml_set_name(t, spec.name.c_str());
        gguf_add_tensor(gguf.get(), t);
        data.push_back(tensor_bytes(opts, spec));
        gguf_set_tensor_data(gguf.get(), spec.name.c_str(), data.back().data());
        // The same test decides the rotation in tensor_bytes, so the declared names match the
        // rotated tensors.
        if (fixture_fold_applies(opts, spec.name)) {
            folded.push_back(spec.name);
        }
    }
    if (opts.fold.version != 0) {
        fixture_fold_set_keys(opts, folded, gguf.get());
    }

    if (opts.min_size > 0) {
        pad_to_min_size(gguf.get(), opts.min_size);
    }

    // The temporary file sits beside the target, which keeps the rename within one directory.
    const std::string tmp_path = opts.out_path + ".tmp";
    if (!gguf_write_to_file(gguf.get(), tmp_path.c_str(), false)) {
        std::remove(tmp_path.c_str());
        error = "cannot write " + tmp_path;
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp_path, opts.out_path, ec);
    if (ec) {
        std::remove(tmp_path.c_str());
        error = "cannot rename " + tmp_path + " to " + opts.out_path + ": " + ec.message();
        return false;
    }
    return true;
}
