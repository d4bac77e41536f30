// The token source of the main model: its vocabulary, context and sampler
// chain as engine_state holds them.
#pragma once

#include "step/token-source.h"

class main_token_source final : public token_source {
public:
    // Needs a loaded main model, context and sampler chain.
    main_token_source();

    std::string render(llama_token token, bool special, int32_t cap) override;
    bool        is_end(llama_token token) override;
    int32_t     decode(llama_token token, int32_t position) override;
    llama_token sample() override;
    void        reset_sampler() override;
    bool        feed(const std::string & text) override;
    llama_token space_token() override;

private:
    const llama_vocab * m_vocab;
};
