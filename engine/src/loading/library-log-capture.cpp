/*
 * Takes over the library's global log callback for the object's lifetime: collect stores each text
 * and forwards it, and the destructor reinstalls the engine's sink.
 */
#include "loading/library-log-capture.h"

#include "state/engine-state.h"

library_log_capture::library_log_capture() { llama_log_set(&library_log_capture::collect, this); }

library_log_capture::~library_log_capture() { llama_log_set(engine_log_callback, nullptr); }

void library_log_capture::collect(enum ggml_log_level level, const char * text, void * self) {
    if (text != nullptr) {
        static_cast<library_log_capture *>(self)->text_ += text;
    }
    engine_log_callback(level, text, nullptr);
}
