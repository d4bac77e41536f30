#pragma once

#include <chrono>
#include <optional>

#include "httpexchange.h"

// The retries of the common OpenAI clients, as their documentation and
// sources state them: 2 retries after a connection failure or a 408, 409,
// 429 or 5xx reply that does not say `x-should-retry: false`; the wait is the
// reply's retry-after-ms or Retry-After when it lies within 0..60 s, else
// 0.5 s doubling per retry up to 8 s, less up to a quarter of jitter.
struct RetryPolicy
{
    int maxRetries = 2;

    // The wait before retry number `retriesDone` + 1, or nothing when the
    // outcome is final.
    std::optional<std::chrono::milliseconds> waitAfter(const HttpOutcome &outcome, int retriesDone) const;
};
