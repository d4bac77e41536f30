/*
 * Turns command-line words into a fixture_options, checks the finished set and builds the help
 * text. Parsing is one left-to-right loop that offers each word to the folding parser first and
 * then tries its own options; a preset is split into words and run through the same loop. Values
 * are written into the options as they are met, so the last one wins. Rules that involve several
 * fields wait for validation, which has to run after parsing because options may come in any
 * order.
 */
#include "fixture-options.h"

#include "chat-templates.h"
#include "presets.h"

#include <charconv>
#include <cstdlib>
#include <sstream>

namespace {

struct type_name {
    const char * name;
    ggml_type    type;
};

// Adding a type here makes --type accept it, but the list in the error message and the usage text
// are separate strings to be kept in step.
constexpr type_name k_weight_types[] = {
    {"f32", GGML_TYPE_F32}, {"f16", GGML_TYPE_F16}, {"q8_0", GGML_TYPE_Q8_0},
    {"q4_0", GGML_TYPE_Q4_0}, {"q4_k", GGML_TYPE_Q4_K},
};

// Accepts plain decimal digits only. The ptr == end test refuses trailing text such as "12x", and
// from_chars itself refuses signs, leading blanks, an empty string and values beyond 64 bits.
// After "12x" value already holds 12, so use it only when the result is true.
bool parse_u64(const std::string & text, uint64_t & value) {
    const char * end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// Goes through 64 bits so that 4294967296 is refused rather than wrapped to 0. The output stays
// untouched on failure.
bool parse_u32(const std::string & text, uint32_t & value) {
    uint64_t v = 0;
    if (!parse_u64(text, v) || v > UINT32_MAX) {
        return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

// Splits at whitespace without any quoting, so a value inside a preset cannot contain a blank.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::istringstream in{std::string(text)};
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// Works through args and stores into opts at once; on failure the options before the bad one have
// already been applied. depth is 0 for the command line and 1 for the words of a preset.
bool parse_into(const std::vector<std::string> & args, fixture_options & opts, std::string & error, int depth) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string & arg = args[i];
        // Takes the next word as the option's value and moves the loop index past it. arg was
        // bound before the move and so still names the option in the messages. The word is taken
        // whatever it looks like: "--out --seed" sets the path to "--seed".
        auto value = [&](std::string & out) {
            if (i + 1 >= args.size()) {
                error = "missing value after " + arg;
                return false;
            }
            out = args[++i];
            return true;
        };
        // Combines value() and the 32-bit parse; the field keeps its earlier value when the text
        // is not a number.
        auto number = [&](uint32_t & out) {
            std::string v;
            if (!value(v)) {
                return false;
            }
            if (!parse_u32(v, out)) {
                error = "not a number for " + arg + ": " + v;
                return false;
            }
            return true;
        };
        std::string v;
        bool fold_option = false;
        // The folding parser may advance i over a value of its own. A true result with fold_option
        // unset means that the word is not a folding option and the chain below has to decide.
        if (!fixture_fold_parse(args, i, opts.fold, error, fold_option)) {
            return false;
        }
        if (fold_option) {
            continue;
        }
        if (arg == "--preset") {
            if (!value(v)) {
                return false;
            }
            const fixture_preset * p = fixture_preset_find(v);
            // A preset inside a preset is refused with the same message as an unknown one. This
            // bounds the recursion at one level, even for a preset that names itself.
            if (p == nullptr || depth > 0) {
                error = "unknown preset: " + v;
                return false;
            }
            // The preset's words take effect at the place where --preset stands. In "--layers 4
            // --preset X --layers 6" the 6 wins, while the 4 is lost if X sets the layers too.
            if (!parse_into(split_words(p->args), opts, error, depth + 1)) {
                return false;
            }
        } else if (arg == "--kind") {
            if (!value(v)) {
                return false;
            }
            if (v == "dense") {
                opts.kind = FIXTURE_KIND_DENSE;
            } else if (v == "moe") {
                opts.kind = FIXTURE_KIND_MOE;
            } else if (v == "moe-fused") {
                opts.kind = FIXTURE_KIND_MOE_FUSED;
            } else {
                error = "unknown kind: " + v + " (dense, moe, moe-fused)";
                return false;
            }
        } else if (arg == "--type") {
            if (!value(v)) {
                return false;
            }
            bool found = false;
            for (const auto & t : k_weight_types) {
                if (v == t.name) {
                    opts.weight_type = t.type;
                    found = true;
                }
            }
            if (!found) {
                error = "unknown weight type: " + v + " (f32, f16, q8_0, q4_0, q4_k)";
                return false;
            }
        } else if (arg == "--template") {
            if (!value(v)) {
                return false;
            }
            // The name is looked up before it is stored, so chat_template holds a known name
            // whenever parsing succeeds.
            if (fixture_chat_template_find(v) == nullptr) {
                error = "unknown chat template: " + v + " (" + std::string(fixture_chat_template_names()) + ")";
                return false;
            }
            opts.chat_template = v;
        } else if (arg == "--out") {
            if (!value(opts.out_path)) {
                return false;
            }
        } else if (arg == "--vocab") {
            if (!value(opts.vocab_path)) {
                return false;
            }
        } else if (arg == "--name") {
            if (!value(opts.name)) {
                return false;
            }
        } else if (arg == "--layers") {
            if (!number(opts.n_layer)) {
                return false;
            }
        } else if (arg == "--embd") {
            if (!number(opts.n_embd)) {
                return false;
            }
        } else if (arg == "--ff") {
            if (!number(opts.n_ff)) {
                return false;
            }
        } else if (arg == "--heads") {
            if (!number(opts.n_head)) {
                return false;
            }
        } else if (arg == "--kv-heads") {
            if (!number(opts.n_head_kv)) {
                return false;
            }
        } else if (arg == "--experts") {
            if (!number(opts.n_expert)) {
                return false;
            }
        } else if (arg == "--experts-used") {
            if (!number(opts.n_expert_used)) {
                return false;
            }
        } else if (arg == "--ctx") {
            if (!number(opts.n_ctx_train)) {
                return false;
            }
        } else if (arg == "--untied") {
            opts.tied_output = false;
        } else if (arg == "--gguf-v1") {
            opts.gguf_v1 = true;
        } else if (arg == "--chat-tokens") {
            opts.chat_tokens = true;
        } else if (arg == "--min-size") {
            if (!value(v)) {
                return false;
            }
            // Parsed with the full 64 bits, unlike the model dimensions, so sizes of 4 GiB and
            // more are possible.
            if (!parse_u64(v, opts.min_size)) {
                error = "not a number for --min-size: " + v;
                return false;
            }
        } else if (arg == "--router-skew") {
            if (!value(v)) {
                return false;
            }
            char * end = nullptr;
            opts.router_skew = std::strtof(v.c_str(), &end);
            // end == v.c_str() catches text with no number at all, and *end catches leftovers as
            // in "1.5x". The comparison is written as a negated >= so that NaN, for which every
            // ordered comparison is false, is refused along with negative values.
            if (end == v.c_str() || *end != '\0' || !(opts.router_skew >= 0.0f)) {
                error = "not a non-negative number for --router-skew: " + v;
                return false;
            }
        } else if (arg == "--seed") {
            if (!value(v)) {
                return false;
            }
            if (!parse_u64(v, opts.seed)) {
                error = "not a number for --seed: " + v;
                return false;
            }
        } else {
            error = "unknown option: " + arg;
            return false;
        }
    }
    return true;
}

} // namespace

// Starts at depth 0, where --preset is allowed. opts is not reset first, so fields that no option
// names keep what the caller put there.
bool fixture_options_parse(const std::vector<std::string> & args, fixture_options & opts, std::string & error) {
    return parse_into(args, opts, error, 0);
}

// Reports the first broken rule only. The order matters: later checks divide by fields that
// earlier ones have shown to be nonzero.
bool fixture_options_validate(const fixture_options & opts, std::string & error) {
    if (opts.out_path.empty()) {
        error = "--out is required";
        return false;
    }
    if (opts.gguf_v1) {
        return true; // a file without a model: nothing else applies
    }
    if (opts.vocab_path.empty()) {
        error = "--vocab is required";
        return false;
    }
    // Must come before the remainders below, which would otherwise divide by zero heads or
    // kv-heads.
    if (opts.n_layer == 0 || opts.n_embd == 0 || opts.n_ff == 0 || opts.n_head == 0 || opts.n_head_kv == 0 || opts.n_ctx_train == 0) {
        error = "layers, embd, ff, heads, kv-heads and ctx must be positive";
        return false;
    }
    // The heads share the width equally: the defaults 64 and 4 give 16 values per head.
    if (opts.n_embd % opts.n_head != 0) {
        error = "embd must be a multiple of heads";
        return false;
    }
    // Each key/value head serves an equal group of attention heads, 4 / 2 = 2 with the defaults.
    if (opts.n_head % opts.n_head_kv != 0) {
        error = "heads must be a multiple of kv-heads";
        return false;
    }
    // Rotary position encoding turns values in pairs. A width of 60 with 4 heads passes the checks
    // above but gives 15 per head and is refused here.
    if ((opts.n_embd / opts.n_head) % 2 != 0) {
        error = "the head width (embd / heads) must be even for rope";
        return false;
    }
    // Dense models skip this, so expert counts left over from a preset do no harm there.
    if (opts.kind != FIXTURE_KIND_DENSE) {
        if (opts.n_expert == 0 || opts.n_expert_used == 0 || opts.n_expert_used > opts.n_expert) {
            error = "need 0 < experts-used <= experts";
            return false;
        }
    }
    if (!fixture_fold_validate(opts, error)) {
        return false;
    }
    // The markers come from the template's own list, and "none" has an empty one.
    if (opts.chat_tokens && opts.chat_template == "none") {
        error = "--chat-tokens needs a --template";
        return false;
    }
    // Every quantised row must hold whole blocks: rows run along n_embd, the
    // FFN width and the attention output width (= n_embd here).
    const int64_t block = ggml_blck_size(opts.weight_type);
    // For f32 and f16 the block is 1 and every width passes. The q8_0 and q4_0 blocks hold 32
    // values, which the default widths 64 and 128 satisfy; q4_k works in blocks of 256, so it
    // needs larger --embd and --ff values.
    if (opts.n_embd % block != 0 || opts.n_ff % block != 0) {
        error = "embd and ff must be multiples of " + std::to_string(block) + " for type " + ggml_type_name(opts.weight_type);
        return false;
    }
    return true;
}

std::string fixture_usage() {
    std::string text =
        "usage: cv-make-gguf --out FILE --vocab spm|bpe|VOCAB.gguf [options]\n"
        "       cv-make-gguf --out FILE --gguf-v1\n"
        "  --vocab V            built-in vocabulary spm (32,000 SentencePiece pieces) or bpe\n"
        "                       (byte-level BPE), or a file whose tokenizer.* keys are copied\n"
        "  --gguf-v1            write a small GGUF version 1 file (which loaders refuse)\n"
        "  --preset NAME        start from a named preset (later options override it)\n"
        "  --kind K             dense (llama) | moe (qwen3moe) | moe-fused (granite_swa, fused gate-up experts)\n"
        "  --type T             weights: f32 | f16 | q8_0 | q4_0 | q4_k (default f32)\n"
        "  --layers N           blocks (default 2)\n"
        "  --embd N             width n_embd (default 64)\n"
        "  --ff N               FFN width, per expert for MoE (default 128)\n"
        "  --heads N            attention heads (default 4)\n"
        "  --kv-heads N         key/value heads (default 2)\n"
        "  --experts N          experts per layer (default 8)\n"
        "  --experts-used N     experts used per token (default 2)\n"
        "  --ctx N              training context length (default 2048)\n"
        "  --untied             write a separate output.weight (default: head tied to token_embd)\n"
        "  --template NAME      chat template: chatml | think | harmony | none (default none)\n"
        "  --chat-tokens        add the template's markers to the vocabulary as single tokens\n"
        "  --min-size BYTES     pad the file to at least BYTES\n"
        "  --seed N             random seed (default 1)\n"
        "  --router-skew S      MoE: uneven expert popularity, Zipf-like of exponent S (default 0: even)\n"
        "  --name TEXT          general.name (default corvane-fixture)\n"
        "  --hadamard v1|v2     fold the weights (v2: tied head on a latent token embedding)\n"
        "  --hadamard-block N   folding block size, a power of two (default 32)\n"
        "  --hadamard-signs M   identity | explicit (+/-1 per input position)\n"
        "  --twin FILE          also write the unfolded twin of a folded model\n"
        "presets:\n";
    // Presets are listed from their table, so a new one shows up here without a change to the text
    // above.
    for (const fixture_preset * p = fixture_presets_begin(); p != fixture_presets_end(); ++p) {
        text += "  " + std::string(p->name) + ": " + std::string(p->summary) + "\n";
    }
    return text;
}
