/*
 * Reads the keys that describe a folding, checks them against each other and against the file's
 * tensor table, and counts the records to build. hadamard_validate is the way in: it runs validate
 * and turns the runtime_error thrown by fail into a false result with a message. validate fetches
 * values through key_reader, gathers weight names into a folded and a latent map and sign vectors
 * by width, then passes both maps to check_tensors. The order of the checks decides which message
 * a file with several faults gets.
 */
#include "loading/hadamard-keys.h"

#include <gguf.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Put in front of names by key_reader only; the messages below spell the prefix out themselves, so
// a change here has to be made there too.
constexpr const char * kPrefix = "vadiv.hadamard.";

// The architectures whose graph builders route every folded weight through a
// transformed product; any other would multiply a folded weight plainly.
constexpr const char * kArchitectures[] = {"llama", "qwen3", "qwen3moe", "qwen3next", "qwen35", "qwen35moe"};

// Each entry must fill the whole part between the block number and ".weight", so "ffn_gate" does
// not cover "ffn_gate_exps" and every variant needs its own entry.
constexpr const char * kKinds[] = {
    "attn_q",        "attn_k",         "attn_v",         "attn_qkv",         "attn_gate",      "attn_output",
    "ffn_gate",      "ffn_up",         "ffn_down",       "ffn_gate_exps",    "ffn_up_exps",    "ffn_down_exps",
    "ffn_gate_up_exps", "ffn_gate_shexp", "ffn_up_shexp", "ffn_down_shexp", "ssm_out",
};

// The attribute sits on a separate declaration because GCC does not accept it in this place on a
// definition; with it the compiler checks each call's arguments against the format.
[[noreturn]] void fail(const char * fmt, ...) __attribute__((format(printf, 1, 2)));
void fail(const char * fmt, ...) {
    // vsnprintf cuts a message at 511 characters, so a very long tensor name shortens the text
    // instead of overrunning the buffer.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // The exception keeps its own copy of the text, so buf may go out of scope.
    throw std::runtime_error(buf);
}

// Typed readers worded as the library's own, which the file would meet next.
class key_reader {
public:
    // Borrows the context, which must outlive the reader.
    explicit key_reader(const gguf_context * ctx) : ctx_(ctx) {}

    std::optional<uint32_t> u32(const char * name, bool required) const {
        // With required set, find throws on a missing key instead of returning -1, so callers that
        // pass true may dereference the result at once.
        const int64_t k = find(name, GGUF_TYPE_UINT32, required);
        return k < 0 ? std::nullopt : std::optional<uint32_t>(gguf_get_val_u32(ctx_, k));
    }
    std::optional<bool> flag(const char * name) const {
        const int64_t k = find(name, GGUF_TYPE_BOOL, false);
        return k < 0 ? std::nullopt : std::optional<bool>(gguf_get_val_bool(ctx_, k));
    }
    // The lookup is a required one, so the getter never sees the index -1.
    std::string str(const char * name) const {
        return gguf_get_val_str(ctx_, find(name, GGUF_TYPE_STRING, true));
    }
    // Arrays of INT32 or UINT32, both read as signed 32-bit values.
    std::optional<std::vector<int32_t>> ints(const char * name, bool required) const {
        const int64_t k = find_array(name, required, false);
        if (k < 0) {
            return std::nullopt;
        }
        // find_array let through only the two 32-bit integer types, so this cast reads whole
        // items; a UINT32 item of 4294967295 comes out as -1.
        const auto * data = static_cast<const int32_t *>(gguf_get_arr_data(ctx_, k));
        return std::vector<int32_t>(data, data + gguf_get_arr_n(ctx_, k));
    }
    std::optional<std::vector<std::string>> strings(const char * name, bool required) const {
        const int64_t k = find_array(name, required, true);
        if (k < 0) {
            return std::nullopt;
        }
        std::vector<std::string> out;
        const size_t n = gguf_get_arr_n(ctx_, k);
        for (size_t i = 0; i < n; ++i) {
            out.emplace_back(gguf_get_arr_str(ctx_, k, i));
        }
        return out;
    }

private:
    static std::string full(const char * name) { return std::string(kPrefix) + name; }

    // Gives the key's index, or -1 for an optional key that is absent. A present key of another
    // type throws even when it is optional.
    int64_t find(const char * name, gguf_type want, bool required) const {
        const std::string key = full(name);
        const int64_t k = gguf_find_key(ctx_, key.c_str());
        if (k < 0) {
            if (required) {
                fail("key not found in model: %s", key.c_str());
            }
            return -1;
        }
        const gguf_type type = gguf_get_kv_type(ctx_, k);
        if (type != want) {
            fail("key %s has wrong type %s but expected type %s", key.c_str(), gguf_type_name(type),
                 gguf_type_name(want));
        }
        return k;
    }

    int64_t find_array(const char * name, bool required, bool of_strings) const {
        const std::string key = full(name);
        const int64_t k = gguf_find_key(ctx_, key.c_str());
        // Unlike find, a present key that is not an array counts as absent here: it throws only
        // when required.
        if (k < 0 || gguf_get_kv_type(ctx_, k) != GGUF_TYPE_ARRAY) {
            if (required) {
                fail("array key not found in model: %s", key.c_str());
            }
            return -1;
        }
        const gguf_type elem = gguf_get_arr_type(ctx_, k);
        // Two tests that differ in their message: an array of booleans fails this one, while a
        // FLOAT32 array asked for as integers passes it and fails the next.
        const bool readable = elem == GGUF_TYPE_STRING || elem == GGUF_TYPE_FLOAT32 || elem == GGUF_TYPE_UINT32 ||
                              elem == GGUF_TYPE_INT32 || elem == GGUF_TYPE_UINT64;
        if (!readable) {
            fail("%s is not a string/float32/uint32/int32/uint64 array", key.c_str());
        }
        const bool fits = of_strings ? elem == GGUF_TYPE_STRING : (elem == GGUF_TYPE_INT32 || elem == GGUF_TYPE_UINT32);
        if (!fits) {
            fail("%s has wrong array element type %s", key.c_str(), gguf_type_name(elem));
        }
        return k;
    }

    const gguf_context * ctx_;
};

bool has_tensor(const gguf_context * ctx, const char * name) { return gguf_find_tensor(ctx, name) >= 0; }

// Tests the type before calling the getter, which asserts it. This key belongs to the file as a
// whole and so takes no prefix.
std::string architecture(const gguf_context * ctx) {
    const int64_t k = gguf_find_key(ctx, "general.architecture");
    return (k >= 0 && gguf_get_kv_type(ctx, k) == GGUF_TYPE_STRING) ? gguf_get_val_str(ctx, k) : "";
}

bool verified_architecture(const std::string & arch) {
    for (const char * a : kArchitectures) {
        if (arch == a) {
            return true;
        }
    }
    return false;
}

// The checks the library repeats once the weights are loaded, run here on the
// file's tensor table so that their messages name the file's own keys.
void check_tensors(const gguf_context * ctx, const std::map<std::string, uint32_t> & weights,
                   const std::map<int32_t, std::vector<int32_t>> & signs) {
    for (const auto & [name, block] : weights) {
        const int64_t t = gguf_find_tensor(ctx, name.c_str());
        if (t < 0) {
            fail("vadiv.hadamard weight not found: %s", name.c_str());
        }
        // ne[0] is the row length, the input dimension of a matrix weight. A width of 4096 with
        // blocks of 256 leaves no remainder; 4100 leaves 4 and fails. validate has already refused
        // a block of 0, so the modulo is defined.
        const int64_t width = gguf_get_tensor_ne(ctx, t)[0];
        if (width % block != 0) {
            fail("vadiv.hadamard block size %u does not divide input dimension %lld for %s", block,
                 static_cast<long long>(width), name.c_str());
        }
        // signs is empty in identity mode, where no width needs a vector; in explicit mode each
        // width in use must have one.
        if (!signs.empty() && signs.find(static_cast<int32_t>(width)) == signs.end()) {
            fail("vadiv.hadamard has no sign vector for width %u (%s)", static_cast<uint32_t>(width), name.c_str());
        }
    }
}

// Throws at the first fault and fills the plan only at the end. Without a version key the large
// block is skipped, both maps stay empty, and an untied file ends with a plan of 0 and 0.
void validate(const gguf_context * ctx, hadamard_plan & plan) {
    const key_reader keys(ctx);
    // Read outside the version block so that a file with tied_output but no version is still
    // refused further down.
    const bool tied = keys.flag("tied_output").value_or(false);
    const std::optional<uint32_t> version = keys.u32("version", false);
    std::map<std::string, uint32_t> folded;
    std::map<std::string, uint32_t> latent;
    std::map<int32_t, std::vector<int32_t>> signs;

    if (version) {
        if (*version != 1 && *version != 2) {
            fail("unsupported vadiv.hadamard.version: %u", *version);
        }
        // Only two pairs pass: version 1 untied and version 2 tied.
        if (tied != (*version == 2)) {
            fail("vadiv.hadamard version 2 requires tied_output=true; version 1 forbids it");
        }
        if (tied && has_tensor(ctx, "output.weight")) {
            fail("vadiv.hadamard.tied_output requires output.weight to be absent");
        }
        // All five required keys are read before any value is judged, so a missing key is reported
        // ahead of a bad value.
        const uint32_t block = *keys.u32("block_size", true);
        const std::string transform = keys.str("transform");
        const std::string axis = keys.str("axis");
        const std::string sign_mode = keys.str("sign_mode");
        const std::vector<std::string> names = *keys.strings("weight_names", true);
        // A power of two shares no bit with the number below it: 8 & 7 is 0, while 12 & 11 is 8
        // and fails. Zero would pass that test, so it is refused by itself.
        if (block == 0 || (block & (block - 1)) != 0) {
            fail("invalid vadiv.hadamard.block_size: %u", block);
        }
        if (transform != "normalized-sylvester-walsh-hadamard") {
            fail("unsupported vadiv.hadamard.transform: %s", transform.c_str());
        }
        if (axis != "input-last-dimension") {
            fail("unsupported vadiv.hadamard.axis: %s", axis.c_str());
        }
        if (sign_mode != "identity" && sign_mode != "explicit") {
            fail("unsupported vadiv.hadamard.sign_mode: %s", sign_mode.c_str());
        }
        if (names.empty()) {
            fail("vadiv.hadamard.weight_names is empty");
        }
        if (sign_mode == "explicit") {
            // sign_values holds the vectors end to end in the order of sign_widths: widths 4 and 8
            // take items 0 to 3 and 4 to 11.
            const std::vector<int32_t> widths = *keys.ints("sign_widths", true);
            const std::vector<int32_t> values = *keys.ints("sign_values", true);
            if (widths.empty()) {
                fail("vadiv.hadamard.sign_mode is explicit but sign_widths is empty");
            }
            size_t offset = 0;
            for (const int32_t w : widths) {
                // The sign test comes first so that a negative width is never cast to a huge
                // unsigned one. The last test keeps the slice below inside values: with widths 4
                // and 8 but only 10 values, 4 + 8 exceeds 10 and the second width fails.
                if (w <= 0 || static_cast<uint32_t>(w) % block != 0 || offset + static_cast<size_t>(w) > values.size()) {
                    fail("invalid vadiv.hadamard sign width: %d", w);
                }
                // Vectors are looked up by width alone, so a second one of the same width could
                // not be told from the first.
                if (signs.count(w) != 0) {
                    fail("duplicate vadiv.hadamard sign width: %d", w);
                }
                std::vector<int32_t> vec(values.begin() + static_cast<std::ptrdiff_t>(offset),
                                         values.begin() + static_cast<std::ptrdiff_t>(offset + static_cast<size_t>(w)));
                for (const int32_t s : vec) {
                    if (s != 1 && s != -1) {
                        fail("vadiv.hadamard sign values must be +/-1");
                    }
                }
                signs.emplace(w, std::move(vec));
                offset += static_cast<size_t>(w);
            }
            // The loop has already refused too few values, so only a surplus is caught here.
            if (offset != values.size()) {
                fail("vadiv.hadamard.sign_values length mismatch");
            }
        }
        (void) keys.flag("gdn_v_grouped");
        const std::string arch = architecture(ctx);
        if (!verified_architecture(arch)) {
            fail("vadiv.hadamard: arch '%s' is not verified to apply the activation transform to all folded weights",
                 arch.c_str());
        }
        for (const std::string & name : names) {
            if (!hadamard_matmul_weight_name(name)) {
                fail("vadiv.hadamard: weight '%s' is not on a verified Hadamard-aware matmul path", name.c_str());
            }
            // The plan counts map entries, so a repeated name would be counted once though the
            // file lists it twice.
            if (!folded.emplace(name, block).second) {
                fail("duplicate vadiv.hadamard weight: %s", name.c_str());
            }
        }
        // value_or returns a vector by value, which the loop keeps alive after the temporary
        // optional is gone.
        for (const std::string & name : keys.strings("inverse_weight_names", false).value_or(std::vector<std::string>{})) {
            if (name != "token_embd.weight") {
                fail("vadiv.hadamard: weight '%s' is not a verified inverse-after-lookup table", name.c_str());
            }
            // The tied output head joins folded only after this loop, so it is not taken for a
            // duplicate here.
            if (folded.count(name) != 0 || !latent.emplace(name, block).second) {
                fail("duplicate vadiv.hadamard inverse weight: %s", name.c_str());
            }
        }
    }

    const bool latent_embedding = latent.count("token_embd.weight") != 0;
    if (!tied) {
        // With no output.weight the latent embedding would have to serve as the output head, which
        // only a tied file may ask for.
        if (latent_embedding && !has_tensor(ctx, "output.weight")) {
            fail("a tied Hadamard output requires version 2 and tied_output=true");
        }
    } else {
        // The version block has already matched tied against the version, so this catches a tied
        // file with no version key.
        if (!version || *version != 2) {
            fail("vadiv.hadamard.tied_output requires version 2");
        }
        if (!latent_embedding) {
            fail("vadiv.hadamard.tied_output requires a latent token embedding");
        }
        // One table has two uses, inverse after lookup and forward as the output head, and counts
        // in both: two weight_names plus this one give forward 3, inverse 1 and 4 records.
        folded.emplace("token_embd.weight", latent.at("token_embd.weight"));
    }
    check_tensors(ctx, folded, signs);
    check_tensors(ctx, latent, signs);
    plan.forward = folded.size();
    plan.inverse = latent.size();
}

}  // namespace

// Accepts "output.weight" or "blk.<digits>.<kind>.weight". For "blk.12.attn_q.weight" the scan
// stops at index 6, the dot, and leaves "attn_q.weight" to compare with the kinds.
bool hadamard_matmul_weight_name(std::string_view name) {
    if (name == "output.weight") {
        return true;
    }
    constexpr std::string_view head = "blk.";
    constexpr std::string_view tail = ".weight";
    // substr shortens the range to what the name has, so a shorter name compares unequal and does
    // not throw.
    if (name.substr(0, head.size()) != head) {
        return false;
    }
    size_t at = head.size();
    while (at < name.size() && name[at] >= '0' && name[at] <= '9') {
        ++at;
    }
    // Refuses a name with no digit or one that ends after the digits; the length test must precede
    // the read of name[at].
    if (at == head.size() || at >= name.size() || name[at] != '.') {
        return false;
    }
    const std::string_view rest = name.substr(at + 1);
    for (const char * kind : kKinds) {
        const std::string_view k(kind);
        // The sizes are compared first, which keeps the last substr within rest.
        if (rest.size() == k.size() + tail.size() && rest.substr(0, k.size()) == k && rest.substr(k.size()) == tail) {
            return true;
        }
    }
    return false;
}

// On success error is left as it was. Only runtime_error is caught; another exception, such as a
// failed allocation, goes on to the caller.
bool hadamard_validate(const gguf_context * ctx, hadamard_plan & plan, std::string & error) {
    // Clears what a reused plan may hold from an earlier file.
    plan = hadamard_plan{};
    try {
        validate(ctx, plan);
        return true;
    } catch (const std::runtime_error & e) {
        plan = hadamard_plan{};
        error = e.what();
        return false;
    }
}
