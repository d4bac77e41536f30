#pragma once

#include <chrono>
#include <string>

// One completion over a fresh loopback connection with blocking sockets, as a
// client thread of the benchmark sends it.
struct HttpOutcome
{
    int status = 0; // 0: no reply (connection refused, reset or cut)
    std::string retryAfter;
    std::string retryAfterMs;
    std::string shouldRetry;
};

// Sends `body` to /v1/chat/completions and reads the whole reply.
HttpOutcome postCompletion(unsigned short port, const std::string &body);

// Sends `body` and closes the connection after `after`, without reading.
void postAndLeave(unsigned short port, const std::string &body, std::chrono::milliseconds after);
