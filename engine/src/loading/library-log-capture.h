// Collects what the inference library logs during one call: the engine's own
// sink drops everything below error level, and some results (which models the
// library folded) show only in its info lines. Errors still reach the sink.
#pragma once

#include <ggml.h>

#include <string>

class library_log_capture {
public:
    library_log_capture();
    ~library_log_capture();
    library_log_capture(const library_log_capture &)             = delete;
    library_log_capture & operator=(const library_log_capture &) = delete;

    const std::string & text() const { return text_; }

private:
    static void collect(enum ggml_log_level level, const char * text, void * self);
    std::string text_;
};
