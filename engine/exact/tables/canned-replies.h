#pragma once

// Short replies the router gives without a model, each with the phrases that
// trigger it. The data lives in canned-replies.cpp.

#include "phrase-match.h"

#include <cstddef>

struct ch1_canned_reply {
    const char *     name;
    ch1_phrase_table phrases;
    const char *     reply; // UTF-8, byte for byte as shown to the user
};

// In the order they are tried: the first table that matches gives its reply.
extern const ch1_canned_reply ch1_canned_replies[];
extern const size_t           ch1_canned_reply_count;

// Given to short, number-free questions about working offline or about who made
// the assistant.
extern const char * const ch1_offline_reply;
