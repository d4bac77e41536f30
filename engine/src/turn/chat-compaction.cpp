/*
 * Shortens a chat to the messages its last one is likely to need. A leading system message and the
 * last message are kept whole. When the last message can stand alone, nothing else is kept;
 * otherwise compact_chat picks an earlier user message of substance with its reply, the user
 * message before the last exchange, and the latest reply, each cut to a fixed length.
 */
#include "turn/chat-compaction.h"

#include "prompt/text-ops.h"

#include <cctype>

namespace {

// Words that show the last message leans on what was said before.
const char * const k_back_reference_fragments[] = {
    " it", "it ", " that", " they", " them", " this", "why", "what do you", "what about", "what if",
    "how much", "how many", "for the ",
};

constexpr size_t k_self_contained_min_len = 73;
constexpr size_t k_earlier_user_min_len   = 32;
constexpr size_t k_earlier_user_cut       = 220;
constexpr size_t k_earlier_reply_cut      = 180;
constexpr size_t k_previous_user_cut      = 200;
constexpr size_t k_previous_reply_cut     = 200;
constexpr size_t k_reply_min_len          = 12;

bool has_digit(const std::string & s) {
    for (unsigned char c : s) {
        // The loop variable is unsigned because isdigit is undefined for negative values other
        // than EOF, which a plain char may hold.
        if (std::isdigit(c)) {
            return true;
        }
    }
    return false;
}

bool is_system_role(const std::string & role) {
    return role == "system" || role == "developer";
}

}  // namespace

bool message_is_self_contained(const std::string & content) {
    // Size is counted in bytes; a short message is taken to lean on the chat whatever its words.
    if (content.size() < k_self_contained_min_len) {
        return false;
    }
    const std::string lower = ascii_lower(content);
    for (const char * fragment : k_back_reference_fragments) {
        if (lower.find(fragment) != std::string::npos) {
            return false;
        }
    }
    return true;
}

std::vector<chat_message> compact_chat(const std::vector<chat_message> & chat) {
    const size_t count = chat.size();
    // Besides leaving short chats alone, this guarantees that last is at least 2, so the indexes
    // last - 1 and last - 2 below are valid.
    if (count < 3) {
        return chat;
    }
    const size_t last = count - 1;
    std::vector<chat_message> out;
    if (is_system_role(chat[0].role)) {
        out.push_back(chat[0]);
    }
    if (message_is_self_contained(chat[last].content)) {
        out.push_back(chat[last]);
        return out;
    }

    long earlier = -1;  // an earlier user message with substance
    for (long i = static_cast<long>(last) - 1; i >= 0; --i) {
        const auto & m = chat[static_cast<size_t>(i)];
        // The search runs backwards and takes the nearest match. A digit makes even a short
        // message count, so "x = 5" qualifies.
        if (m.role == "user" && (has_digit(m.content) || m.content.size() >= k_earlier_user_min_len)) {
            earlier = i;
            break;
        }
    }
    const long previous = (count >= 4 && chat[last - 2].role == "user") ? static_cast<long>(last) - 2 : -1;
    const long reply_before_last = chat[last - 1].role == "assistant" ? static_cast<long>(last) - 1 : -1;

    // In user, assistant, user, assistant, user, a third message of "ok" lacks substance, so the
    // first is added ahead of it. Were the third substantial, both searches would find it, and it
    // is added once, below.
    if (earlier >= 0 && earlier != previous) {
        out.push_back({"user", chat[static_cast<size_t>(earlier)].content.substr(0, k_earlier_user_cut)});
        const size_t next = static_cast<size_t>(earlier) + 1;
        // The reply right before the last message is added below; adding it
        // here too would put the same answer into the prompt twice.
        if (next < last && chat[next].role == "assistant" && static_cast<long>(next) != reply_before_last) {
            const std::string reply = strip_think(chat[next].content);
            // The length is tested after strip_think, so a reply with too little left is dropped
            // entirely.
            if (reply.size() >= k_reply_min_len) {
                out.push_back({"assistant", reply.substr(0, k_earlier_reply_cut)});
            }
        }
    }
    if (previous >= 0) {
        out.push_back({"user", chat[static_cast<size_t>(previous)].content.substr(0, k_previous_user_cut)});
    }
    if (reply_before_last >= 0) {
        const std::string reply = strip_think(chat[last - 1].content);
        if (reply.size() >= k_reply_min_len) {
            out.push_back({"assistant", reply.substr(0, k_previous_reply_cut)});
        }
    }
    out.push_back(chat[last]);
    return out;
}
