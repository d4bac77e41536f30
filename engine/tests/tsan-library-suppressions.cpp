// Linked into the threaded tests of the ThreadSanitizer build. The inference
// library and its OpenMP thread pool are not built with the sanitizer: their
// threads synchronise in code it cannot see, so the memory calls they make
// would all read as races. Calls from the engine's own code stay checked.
extern "C" const char * __tsan_default_suppressions() {
    return "called_from_lib:libggml-cpu\n"
           "called_from_lib:libggml-base\n"
           "called_from_lib:libggml.so\n"
           "called_from_lib:libllama\n"
           "called_from_lib:libgomp\n";
}
