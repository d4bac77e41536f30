/*
 * Searches a model file's metadata and tensor table for values that would make the inference
 * library assert or a kernel end the process, and returns the reason as text, empty when it finds
 * none. model_file_refusal runs the checks in turn and stops at the first reason.
 * gguf_read_shape_fields gathers the architecture's numbers into one struct for the shape and head
 * checks, while the vocabulary, epsilon and tensor checks read the context themselves. The shape
 * checks run first and bound the counts that the head checks go on to use.
 */
#include "loading/model-file-checks.h"

#include "loading/architecture-asserts.h"
#include "loading/gguf-values.h"

#include <gguf.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <unordered_map>

namespace {

// The inference library's own limits; beyond them it asserts.
constexpr int64_t kMaxLayers  = 512;
constexpr int64_t kMaxExperts = 512;
// The CPU back end asserts this alignment of every buffer it maps from a file.
constexpr uint64_t kMappedTensorAlignment = 32;
// Token type the library renders byte by byte (llama_token_type BYTE).
constexpr int64_t kByteTokenType = 6;

std::string reason(const char * fmt, ...) __attribute__((format(printf, 1, 2)));
std::string reason(const char * fmt, ...) {
    // Longer messages are cut at 319 characters; the returned string is a copy, so the buffer can
    // be local.
    char buf[320];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// int64_t is plain long on some platforms, and %lld needs long long for the format check to pass.
long long ll(int64_t v) { return static_cast<long long>(v); }

// What a per-layer field holds at its largest; 0 when absent.
int64_t largest(const std::vector<int64_t> & items) {
    // max_element gives the end iterator for an empty list, which must not be dereferenced.
    return items.empty() ? 0 : *std::max_element(items.begin(), items.end());
}

// Absent counts are taken as 0, that is, as a model without experts. Later tests lean on earlier
// ones: past the experts == 0 branch the count is known to be 1 to 512.
std::string experts_refusal(const gguf_shape_fields & f) {
    const int64_t experts = f.expert_count.value_or(0);
    const int64_t used    = largest(f.expert_used);
    const int64_t groups  = f.expert_groups.value_or(0);
    if (experts < 0 || experts > kMaxExperts) {
        return reason("expert_count %lld is outside 0..%lld", ll(experts), ll(kMaxExperts));
    }
    // Looks at the smallest item because the largest hides a negative one: for -1 and 2 the
    // largest is 2.
    if (!f.expert_used.empty() && *std::min_element(f.expert_used.begin(), f.expert_used.end()) < 0) {
        return "expert_used_count is negative";
    }
    if (used > experts) {
        return reason("expert_used_count %lld exceeds expert_count %lld", ll(used), ll(experts));
    }
    // The comparison applies only when the caller counted experts in the tensors; with 0 the
    // metadata stands alone.
    if (f.expert_tensors > 0 && experts != f.expert_tensors) {
        return reason("expert_count %lld differs from the %lld experts of the expert tensors", ll(experts),
                      ll(f.expert_tensors));
    }
    if (experts == 0) {
        if (used != 0) {
            return reason("expert_used_count %lld without experts", ll(used));
        }
        if (groups != 0) {
            return reason("expert_group_count %lld without experts", ll(groups));
        }
        return {};
    }
    // There is at least one expert from here on, so a missing expert_used_count, read as 0, is
    // refused.
    if (used < 1) {
        return reason("%lld experts but none used per token", ll(experts));
    }
    if (groups >= experts) {
        return reason("expert_group_count %lld is not below expert_count %lld", ll(groups), ll(experts));
    }
    // Counts of 0 and 1 mean no real grouping and skip these tests. With 8 experts in 2 groups the
    // division is even and exactly 1 group may be used; a missing used count reads as 0 and fails.
    if (groups > 1) {
        const int64_t groups_used = f.expert_groups_used.value_or(0);
        if (experts % groups != 0) {
            return reason("expert_count %lld is not a multiple of expert_group_count %lld", ll(experts), ll(groups));
        }
        if (groups_used < 1 || groups_used >= groups) {
            return reason("expert_group_used_count %lld is outside 1..%lld", ll(groups_used), ll(groups - 1));
        }
    }
    return {};
}

// The head widths the library derives: the key and value widths default to
// the embedding width over the head count, the rotary width to the key
// width, and each sliding-window width to its full-attention twin.
struct head_widths {
    // An empty optional means the file does not settle that width.
    std::optional<int64_t> key, value, rotary, key_swa, value_swa, rotary_swa;
};

head_widths widths_of(const gguf_shape_fields & f) {
    head_widths w;
    std::optional<int64_t> plain;
    // The division runs only with both values known and a positive head count: 4096 over 32 heads
    // gives 128. Otherwise plain stays empty and the widths that rest on it are unknown.
    if (f.embedding_length && f.head_count && *f.head_count > 0) {
        plain = *f.embedding_length / *f.head_count;
    }
    // The order matters, since later widths fall back on those resolved above them. With a plain
    // width of 128 and only key_length given, as 96, the key and rotary widths and their
    // sliding-window twins become 96, while both value widths stay 128.
    w.key        = f.key_length ? f.key_length : plain;
    w.value      = f.value_length ? f.value_length : plain;
    w.rotary     = f.rope_dimensions ? f.rope_dimensions : w.key;
    w.key_swa    = f.key_length_swa ? f.key_length_swa : w.key;
    w.value_swa  = f.value_length_swa ? f.value_length_swa : w.value;
    w.rotary_swa = f.rope_dimensions_swa ? f.rope_dimensions_swa : w.rotary;
    return w;
}

// Element types no model weight has: the kernels of the model's products,
// norms and lookups have no implementation for them and end the process.
bool integer_or_double(ggml_type type) {
    return type == GGML_TYPE_I8 || type == GGML_TYPE_I16 || type == GGML_TYPE_I32 || type == GGML_TYPE_I64 ||
           type == GGML_TYPE_F64;
}

// Dimensions of a tensor, as ggml_n_dims counts them (trailing ones dropped).
int ggml_n_dims_of(const gguf_context * ctx, int64_t tensor) {
    // Keeps the position of the last dimension above 1: 4096x1x1x1 counts as 1, but 64x1x8x1
    // counts as 3 because the 1 in the middle is not trailing.
    const int64_t * ne = gguf_get_tensor_ne(ctx, tensor);
    int dims = 1;
    for (int d = 1; d < 4; ++d) {
        if (ne[d] > 1) {
            dims = d + 1;
        }
    }
    return dims;
}

// Two known widths that differ; unknown ones are left to the library.
bool differ(const std::optional<int64_t> & a, const std::optional<int64_t> & b) { return a && b && *a != *b; }

}  // namespace

// Fields the file lacks, or holds in another type, stay empty, and the checks pass over them or
// apply a default.
gguf_shape_fields gguf_read_shape_fields(const gguf_context * ctx, int64_t expert_tensors) {
    gguf_shape_fields f;
    f.arch = gguf_string(ctx, "general.architecture").value_or("");
    // Captures f by reference, so f.arch must be set before the first call; for "llama" the first
    // key is "llama.block_count".
    auto key = [&](const char * suffix) { return f.arch + "." + suffix; };
    f.block_count         = gguf_int(ctx, key("block_count"));
    f.embedding_length    = gguf_int(ctx, key("embedding_length"));
    // gguf_int takes scalars only, so a head count stored as a per-layer array comes back empty
    // and is not checked.
    f.head_count          = gguf_int(ctx, key("attention.head_count"));
    f.head_count_kv       = gguf_int(ctx, key("attention.head_count_kv"));
    f.key_length          = gguf_int(ctx, key("attention.key_length"));
    f.value_length        = gguf_int(ctx, key("attention.value_length"));
    f.key_length_swa      = gguf_int(ctx, key("attention.key_length_swa"));
    f.value_length_swa    = gguf_int(ctx, key("attention.value_length_swa"));
    f.rope_dimensions     = gguf_int(ctx, key("rope.dimension_count"));
    f.rope_dimensions_swa = gguf_int(ctx, key("rope.dimension_count_swa"));
    f.expert_count        = gguf_int(ctx, key("expert_count"));
    f.expert_groups       = gguf_int(ctx, key("expert_group_count"));
    f.expert_groups_used  = gguf_int(ctx, key("expert_group_used_count"));
    // These two keys may be one scalar or an array with an item per layer; gguf_ints returns a
    // list for both.
    f.expert_used         = gguf_ints(ctx, key("expert_used_count"));
    f.swa_pattern         = gguf_ints(ctx, key("attention.sliding_window_pattern"));
    f.expert_tensors      = expert_tensors;
    return f;
}

// A missing field passes its test, and an upper bound taken from another field applies only when
// that field is present too.
std::string model_shape_refusal(const gguf_shape_fields & f) {
    if (f.block_count && (*f.block_count < 1 || *f.block_count > kMaxLayers)) {
        return reason("block_count %lld is outside 1..%lld", ll(*f.block_count), ll(kMaxLayers));
    }
    if (f.embedding_length && *f.embedding_length < 1) {
        return reason("embedding_length %lld is below 1", ll(*f.embedding_length));
    }
    // More heads than embedding entries would make the derived head width 0, as 4096 / 5000 does
    // in integer division.
    if (f.head_count && (*f.head_count < 1 || (f.embedding_length && *f.head_count > *f.embedding_length))) {
        return reason("head_count %lld is outside 1..embedding_length", ll(*f.head_count));
    }
    if (f.head_count_kv && (*f.head_count_kv < 1 || (f.head_count && *f.head_count_kv > *f.head_count))) {
        return reason("head_count_kv %lld is outside 1..head_count", ll(*f.head_count_kv));
    }
    return experts_refusal(f);
}

// Compares the widths after their defaults are filled in, so a file that states only one of two
// widths can still be refused. Which rules apply depends on the architecture alone.
std::string model_heads_refusal(const gguf_shape_fields & f) {
    const head_widths w = widths_of(f);
    // The sliding-window widths matter where the graph has such layers; an
    // architecture without them never reads those keys.
    const bool swa_layers = arch_asserts_sliding_window_layer(f.arch);
    if (arch_asserts_equal_head_widths(f.arch) &&
        (differ(w.key, w.value) || (swa_layers && differ(w.key_swa, w.value_swa)))) {
        return reason("%s needs key and value heads of one width", f.arch.c_str());
    }
    if (arch_asserts_full_rotary(f.arch)) {
        // differ is true only when both widths are known, so w.rotary holds a value in the
        // message. If the key width is unknown, the mismatch came from the value width, which is
        // then known.
        if (differ(w.rotary, w.key) || differ(w.rotary, w.value)) {
            return reason("%s needs the rotary width %lld to equal the head width %lld", f.arch.c_str(),
                          ll(*w.rotary), ll(w.key ? *w.key : *w.value));
        }
        // All three are measured against the full-attention rotary width, the figure that the
        // message prints.
        if (swa_layers && (differ(w.rotary_swa, w.rotary) || differ(w.key_swa, w.rotary) ||
                           differ(w.value_swa, w.rotary))) {
            return reason("%s needs its sliding-window head and rotary widths to equal the rotary width %lld",
                          f.arch.c_str(), ll(*w.rotary));
        }
    }
    if (arch_asserts_sliding_window_layer(f.arch) && !f.swa_pattern.empty()) {
        // Only marks on existing layers count: with 4 blocks and the pattern 0, 0, 0, 0, 1 the
        // mark lies past the last layer and the file is refused. A shorter pattern is searched to
        // its own end. The clamp to 0 keeps a negative count from becoming a huge size.
        const size_t layers = f.block_count ? static_cast<size_t>(std::max<int64_t>(*f.block_count, 0)) : f.swa_pattern.size();
        const auto end = f.swa_pattern.begin() + static_cast<std::ptrdiff_t>(std::min(layers, f.swa_pattern.size()));
        if (std::all_of(f.swa_pattern.begin(), end, [](int64_t v) { return v == 0; })) {
            return reason("%s needs a sliding-window layer and the file marks none", f.arch.c_str());
        }
    }
    return {};
}

// A vocabulary that is absent or not an array of strings skips the duplicate search, because the
// array getters assert those types.
std::string model_vocabulary_refusal(const gguf_context * ctx) {
    const std::optional<std::string> model = gguf_string(ctx, "tokenizer.ggml.model");
    if (model && (*model == "none" || *model == "no_vocab")) {
        return reason("tokenizer.ggml.model \"%s\": the file has no vocabulary to tokenise a prompt with",
                      model->c_str());
    }
    const int64_t tokens = gguf_find_key(ctx, "tokenizer.ggml.tokens");
    if (tokens >= 0 && gguf_get_kv_type(ctx, tokens) == GGUF_TYPE_ARRAY &&
        gguf_get_arr_type(ctx, tokens) == GGUF_TYPE_STRING) {
        // The library keys its token map by text and names an empty token
        // "[EMPTY_<id>]": two tokens of one key make it assert.
        const size_t n = gguf_get_arr_n(ctx, tokens);
        // Maps each text to the index where it first appeared, so the message can name both
        // tokens.
        std::unordered_map<std::string, size_t> first;
        first.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            std::string text = gguf_get_arr_str(ctx, tokens, i);
            if (text.empty()) {
                // Two empty tokens get different names and do not clash, but an empty token 7 does
                // clash with a token whose text is literally "[EMPTY_7]".
                text = "[EMPTY_" + std::to_string(i) + "]";
            }
            // emplace leaves an existing entry alone and returns its position, so at->second is
            // the index of the earlier token.
            const auto [at, inserted] = first.emplace(std::move(text), i);
            if (!inserted) {
                return reason("tokens %zu and %zu of the vocabulary have the same text", at->second, i);
            }
        }
    }
    // A WordPiece vocabulary has no way to render a byte token.
    if (model && *model == "bert") {
        // A missing type list comes back empty, and the search then ends at end() without a
        // refusal.
        const std::vector<int64_t> types = gguf_ints(ctx, "tokenizer.ggml.token_type");
        const auto byte = std::find(types.begin(), types.end(), kByteTokenType);
        if (byte != types.end()) {
            return reason("token %td is a byte token, which a WordPiece vocabulary cannot render",
                          byte - types.begin());
        }
    }
    return {};
}

// Goes through every key and matches by suffix, so it needs neither the architecture's name nor a
// list of the epsilon keys.
std::string model_epsilon_refusal(const gguf_context * ctx) {
    const int64_t n = gguf_get_n_kv(ctx);
    for (int64_t i = 0; i < n; ++i) {
        const std::string_view key = gguf_get_key(ctx, i);
        if (!key.ends_with("epsilon")) {
            continue;
        }
        const std::optional<double> v = gguf_float(ctx, std::string(key));
        // Infinity, NaN and negative numbers are refused and 0 passes. A key that is not a scalar
        // float gives no value and is skipped.
        if (v && !(std::isfinite(*v) && *v >= 0.0)) {
            return reason("%.*s is %g: a norm epsilon must be finite and not negative", static_cast<int>(key.size()),
                          key.data(), *v);
        }
    }
    return {};
}

// The element type rules cover only names ending in ".weight" or ".bias"; the alignment rule
// covers every tensor.
std::string model_tensors_refusal(const gguf_context * ctx) {
    // Tensor offsets count from the start of the data section, so this is added to each to get its
    // position in the file.
    const uint64_t data = gguf_get_data_offset(ctx);
    const int64_t n = gguf_get_n_tensors(ctx);
    for (int64_t i = 0; i < n; ++i) {
        const std::string_view name = gguf_get_tensor_name(ctx, i);
        const ggml_type type = gguf_get_tensor_type(ctx, i);
        const bool parameter = name.ends_with(".weight") || name.ends_with(".bias");
        if (parameter && integer_or_double(type)) {
            // Printing name.data() with %s relies on the view spanning a whole null-terminated
            // name.
            return reason("tensor %s has the element type %s, which no compute kernel takes", name.data(),
                          ggml_type_name(type));
        }
        // Norm weights, biases, sinks and scales enter element-wise products
        // that the CPU kernels compute only with F32 operands.
        if (parameter && type != GGML_TYPE_F32 && ggml_n_dims_of(ctx, i) == 1) {
            return reason("tensor %s is one-dimensional and %s; the kernels take such tensors only as F32",
                          name.data(), ggml_type_name(type));
        }
        const uint64_t at = data + gguf_get_tensor_offset(ctx, i);
        // A file mapping starts on a page boundary, so alignment in the file carries over to
        // memory. Data at 4096 plus a tensor offset of 48 gives 4144, which is 16 past a multiple
        // of 32 and is refused.
        if (at % kMappedTensorAlignment != 0) {
            return reason("tensor %s starts at file offset %llu, off the %llu-byte grid of mapped tensor data "
                          "(general.alignment %zu)",
                          gguf_get_tensor_name(ctx, i), static_cast<unsigned long long>(at),
                          static_cast<unsigned long long>(kMappedTensorAlignment), gguf_get_alignment(ctx));
        }
    }
    return {};
}

std::string model_file_refusal(const gguf_context * ctx, int64_t expert_tensors) {
    // Read once and shared by the shape and head checks.
    const gguf_shape_fields f = gguf_read_shape_fields(ctx, expert_tensors);
    std::string r = model_shape_refusal(f);
    if (r.empty()) {
        r = model_heads_refusal(f);
    }
    if (r.empty()) {
        r = model_vocabulary_refusal(ctx);
    }
    if (r.empty()) {
        r = model_epsilon_refusal(ctx);
    }
    if (r.empty()) {
        r = model_tensors_refusal(ctx);
    }
    return r;
}
