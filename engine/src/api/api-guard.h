// Every export body runs inside one of these: no exception crosses the C
// interface. The engine state is held by RAII guards, so unwinding releases
// the mutex; the export then reports the failure class it was given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>

template <typename F>
int32_t api_guarded(int32_t on_error, F && body) noexcept {
    try {
        return body();
    } catch (const std::exception & e) {
        std::fprintf(stderr, "[llama-err] %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "[llama-err] unknown failure\n");
    }
    return on_error;
}

template <typename F>
void api_guarded_void(F && body) noexcept {
    try {
        body();
    } catch (const std::exception & e) {
        std::fprintf(stderr, "[llama-err] %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "[llama-err] unknown failure\n");
    }
}
