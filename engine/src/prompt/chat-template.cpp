/*
 * Turns role and content messages into one prompt string that ends where the assistant is to
 * speak. chat_template_apply tries the template stored in the model first. It hands the messages
 * to chatml_render when there is no model, template or message, or when the library gives no
 * usable length.
 */
#include "prompt/chat-template.h"

#include <algorithm>

std::string chatml_render(const std::vector<llama_chat_message> & messages) {
    std::string out;
    for (const auto & m : messages) {
        out += "<|im_start|>";
        out += m.role != nullptr ? m.role : "";
        out += "\n";
        out += m.content != nullptr ? m.content : "";
        out += "<|im_end|>\n";
    }
    out += "<|im_start|>assistant\n";
    return out;
}

std::string chat_template_apply(const llama_model * model, const std::vector<llama_chat_message> & messages,
                                int size_hint) {
    const char * tmpl = model != nullptr ? llama_model_chat_template(model, nullptr) : nullptr;
    if (tmpl != nullptr && !messages.empty()) {
        // The sum is done in 64 bits so that doubling a large hint cannot overflow. A hint of 1000
        // gives 2512 bytes, a negative one 512.
        const int64_t first = 2 * static_cast<int64_t>(std::max(size_hint, 0)) + 512;
        std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(first, INT32_MAX)), '\0');
        int32_t len = llama_chat_apply_template(tmpl, messages.data(), messages.size(), true, buf.data(),
                                                static_cast<int32_t>(buf.size()));
        // The library reports the full length even when the buffer was too small, so one retry at
        // that size is enough.
        if (len > static_cast<int32_t>(buf.size())) {
            buf.assign(static_cast<size_t>(len) + 64, '\0');
            len = llama_chat_apply_template(tmpl, messages.data(), messages.size(), true, buf.data(),
                                            static_cast<int32_t>(buf.size()));
        }
        if (len >= 1 && len <= static_cast<int32_t>(buf.size())) {
            return std::string(buf.data(), static_cast<size_t>(len));
        }
    }
    return chatml_render(messages);
}
