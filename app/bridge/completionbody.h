#pragma once

#include <QByteArray>

#include "completionrequest.h"
#include "messagenormalizer.h"

// A completion's body read into what its turn needs, on a thread of its own
// (a body of megabytes takes long), or the reply that refuses it.
struct ReadCompletion
{
    // The request's fields; its message and tool trees are let go once read
    // into `chat`, on the reading thread.
    CompletionRequest request;
    bool hasTools = false;
    NormalizedChat chat;
    // Set when the body can never make a turn (not JSON, wrong types, bad
    // UTF-8, too deep, no user text): the JSON of its 400 reply.
    QByteArray faultReply;
};

ReadCompletion readCompletionBody(const QByteArray &body);
