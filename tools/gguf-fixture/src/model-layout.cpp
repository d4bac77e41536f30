// Tensor names, shapes and keys as libllama's loaders expect them for the three
// architectures the generator writes:
//   dense      llama
//   moe        qwen3moe: separate gate/up/down expert tensors, q/k head norms
//   moe-fused  granite_swa: one fused gate-up expert tensor, attention sinks;
//              of the library's architectures that accept a fused gate-up
//              tensor it is the one that needs no recurrent or latent-attention
//              tensors
#include "model-layout.h"

#include "gguf.h"

#include <cmath>
#include <vector>

namespace {

const char * arch_name(fixture_kind kind) {
    switch (kind) {
        case FIXTURE_KIND_MOE:       return "qwen3moe";
        case FIXTURE_KIND_MOE_FUSED: return "granite_swa";
        default:                     return "llama";
    }
}

// llama_ftype of the file, as a converter would record it
uint32_t file_type(ggml_type type) {
    switch (type) {
        case GGML_TYPE_F16:  return 1;
        case GGML_TYPE_Q4_0: return 2;
        case GGML_TYPE_Q8_0: return 7;
        case GGML_TYPE_Q4_K: return 14; // Q4_K_S: every weight Q4_K
        default:             return 0;
    }
}

struct layout_builder {
    std::vector<fixture_tensor_spec> tensors;

    void norm(const std::string & name, int64_t n) {
        tensors.push_back({name, GGML_TYPE_F32, 1, {n, 1, 1, 1}, FIXTURE_FILL_ONES, 1.0f});
    }

    void random_1d(const std::string & name, int64_t n) {
        tensors.push_back({name, GGML_TYPE_F32, 1, {n, 1, 1, 1}, FIXTURE_FILL_RANDOM, 1.0f});
    }

    // ne0 is the input width: scale by 1/sqrt(ne0) so each product stays near unit size
    void weight(const std::string & name, ggml_type type, int64_t ne0, int64_t ne1, int64_t ne2 = 1) {
        const int n_dims = ne2 > 1 ? 3 : 2;
        const float scale = 1.0f / std::sqrt(static_cast<float>(ne0));
        tensors.push_back({name, type, n_dims, {ne0, ne1, ne2, 1}, FIXTURE_FILL_RANDOM, scale});
    }
};

} // namespace

std::vector<fixture_tensor_spec> fixture_layout_tensors(const fixture_options & opts, uint32_t n_vocab) {
    const ggml_type wt = opts.weight_type;
    const int64_t n_embd = opts.n_embd;
    const int64_t head_dim = opts.n_embd / opts.n_head;
    const int64_t n_q = head_dim * opts.n_head;
    const int64_t n_kv = head_dim * opts.n_head_kv;
    const int64_t n_ff = opts.n_ff;
    const int64_t n_expert = opts.n_expert;

    layout_builder b;
    b.weight("token_embd.weight", wt, n_embd, n_vocab);
    b.norm("output_norm.weight", n_embd);
    if (!opts.tied_output) {
        b.weight("output.weight", wt, n_embd, n_vocab);
    }
    for (uint32_t il = 0; il < opts.n_layer; ++il) {
        const std::string p = "blk." + std::to_string(il) + ".";
        b.norm(p + "attn_norm.weight", n_embd);
        b.weight(p + "attn_q.weight", wt, n_embd, n_q);
        b.weight(p + "attn_k.weight", wt, n_embd, n_kv);
        b.weight(p + "attn_v.weight", wt, n_embd, n_kv);
        b.weight(p + "attn_output.weight", wt, n_q, n_embd);
        b.norm(p + "ffn_norm.weight", n_embd);
        switch (opts.kind) {
            case FIXTURE_KIND_DENSE:
                b.weight(p + "ffn_gate.weight", wt, n_embd, n_ff);
                b.weight(p + "ffn_up.weight", wt, n_embd, n_ff);
                b.weight(p + "ffn_down.weight", wt, n_ff, n_embd);
                break;
            case FIXTURE_KIND_MOE:
                b.norm(p + "attn_q_norm.weight", head_dim);
                b.norm(p + "attn_k_norm.weight", head_dim);
                // the router stays F32, as converters leave it
                b.weight(p + "ffn_gate_inp.weight", GGML_TYPE_F32, n_embd, n_expert);
                b.weight(p + "ffn_gate_exps.weight", wt, n_embd, n_ff, n_expert);
                b.weight(p + "ffn_up_exps.weight", wt, n_embd, n_ff, n_expert);
                b.weight(p + "ffn_down_exps.weight", wt, n_ff, n_embd, n_expert);
                break;
            case FIXTURE_KIND_MOE_FUSED:
                b.random_1d(p + "attn_sinks.weight", opts.n_head);
                b.weight(p + "ffn_gate_inp.weight", GGML_TYPE_F32, n_embd, n_expert);
                b.weight(p + "ffn_gate_up_exps.weight", wt, n_embd, 2 * n_ff, n_expert);
                b.weight(p + "ffn_down_exps.weight", wt, n_ff, n_embd, n_expert);
                break;
        }
    }
    return b.tensors;
}

void fixture_layout_set_keys(const fixture_options & opts, gguf_context * ctx) {
    const std::string arch = arch_name(opts.kind);
    auto key = [&](const char * suffix) { return arch + "." + suffix; };
    const uint32_t head_dim = opts.n_embd / opts.n_head;

    gguf_set_val_str(ctx, "general.architecture", arch.c_str());
    gguf_set_val_str(ctx, "general.name", opts.name.c_str());
    gguf_set_val_u32(ctx, "general.file_type", file_type(opts.weight_type));

    gguf_set_val_u32(ctx, key("context_length").c_str(), opts.n_ctx_train);
    gguf_set_val_u32(ctx, key("embedding_length").c_str(), opts.n_embd);
    gguf_set_val_u32(ctx, key("block_count").c_str(), opts.n_layer);
    gguf_set_val_u32(ctx, key("feed_forward_length").c_str(), opts.n_ff);
    gguf_set_val_u32(ctx, key("attention.head_count").c_str(), opts.n_head);
    gguf_set_val_u32(ctx, key("attention.head_count_kv").c_str(), opts.n_head_kv);
    gguf_set_val_u32(ctx, key("attention.key_length").c_str(), head_dim);
    gguf_set_val_u32(ctx, key("attention.value_length").c_str(), head_dim);
    gguf_set_val_f32(ctx, key("attention.layer_norm_rms_epsilon").c_str(), 1e-6f);
    gguf_set_val_u32(ctx, key("rope.dimension_count").c_str(), head_dim);
    gguf_set_val_f32(ctx, key("rope.freq_base").c_str(), 10000.0f);
    if (opts.kind != FIXTURE_KIND_DENSE) {
        gguf_set_val_u32(ctx, key("expert_count").c_str(), opts.n_expert);
        gguf_set_val_u32(ctx, key("expert_used_count").c_str(), opts.n_expert_used);
        gguf_set_val_u32(ctx, key("expert_feed_forward_length").c_str(), opts.n_ff);
    }
    if (opts.kind == FIXTURE_KIND_MOE_FUSED) {
        // granite's scales, neutral except the usual 1/sqrt(head width) for attention
        gguf_set_val_f32(ctx, key("logit_scale").c_str(), 1.0f);
        gguf_set_val_f32(ctx, key("embedding_scale").c_str(), 1.0f);
        gguf_set_val_f32(ctx, key("residual_scale").c_str(), 1.0f);
        gguf_set_val_f32(ctx, key("attention.scale").c_str(), 1.0f / std::sqrt(static_cast<float>(head_dim)));
        // The architecture insists on sliding-window layers: every other one, as
        // gpt-oss has them. A window as long as the training context makes them
        // attend like the others; the KV cache is still the split (iSWA) kind.
        gguf_set_val_u32(ctx, key("attention.sliding_window").c_str(), opts.n_ctx_train);
        std::vector<int8_t> swa(opts.n_layer, 0);
        for (size_t il = 0; il < swa.size(); il += 2) {
            swa[il] = 1;
        }
        gguf_set_arr_data(ctx, key("attention.sliding_window_pattern").c_str(), GGUF_TYPE_BOOL, swa.data(), swa.size());
    }
}

void fixture_layout_set_vocab_size(const fixture_options & opts, uint32_t n_vocab, gguf_context * ctx) {
    const std::string key = std::string(arch_name(opts.kind)) + ".vocab_size";
    gguf_set_val_u32(ctx, key.c_str(), n_vocab);
}
