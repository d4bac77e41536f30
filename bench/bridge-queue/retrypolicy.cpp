/*
 * Turns an outcome into a wait or nothing: final outcomes are ruled out first, then a usable wait
 * named by the reply wins over a jittered backoff, while the caller keeps the count of retries.
 */
#include "retrypolicy.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace
{
    std::optional<double> numberIn(const std::string &text)
    {
        if (text.empty())
            return std::nullopt;
        char *end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        // The whole text must be one finite number: "2" passes, "2s" and an HTTP date give
        // nothing.
        return (end && (*end == '\0') && std::isfinite(value)) ? std::optional<double>(value) : std::nullopt;
    }

    double jitter()
    {
        thread_local std::mt19937 random {std::random_device {}()};
        return std::uniform_real_distribution<double>(0.0, 0.25)(random);
    }
}

std::optional<std::chrono::milliseconds> RetryPolicy::waitAfter(const HttpOutcome &outcome, int retriesDone) const
{
    if (retriesDone >= maxRetries)
        return std::nullopt;
    const int s = outcome.status;
    const bool retryable = (s == 0) || (s == 408) || (s == 409) || (s == 429) || (s >= 500);
    if (!retryable || (outcome.shouldRetry == "false"))
        return std::nullopt;

    std::optional<double> ms;
    if (const std::optional<double> given = numberIn(outcome.retryAfterMs))
        ms = *given;
    else if (const std::optional<double> seconds = numberIn(outcome.retryAfter))
        ms = *seconds * 1000.0;
    // A negative wait, or one of 60 s or more, falls through to the backoff.
    if (ms && (*ms >= 0.0) && (*ms < 60'000.0))
        return std::chrono::milliseconds(std::llround(*ms));
    // With 0 retries done this gives about 375 to 500 ms, with 1 about 750 to 1000 ms, and from 4
    // on 6 to 8 s.
    const double backoff = std::min(0.5 * std::pow(2.0, retriesDone), 8.0) * (1.0 - jitter());
    return std::chrono::milliseconds(std::llround(backoff * 1000.0));
}
