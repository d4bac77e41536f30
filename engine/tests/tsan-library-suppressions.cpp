// Linked into the threaded tests of the ThreadSanitizer build. The inference
// library and its OpenMP thread pool are not built with the sanitizer: their
// threads synchronise in code it cannot see, so the memory calls they make
// would all read as races. Only races with a frame in the compute kernels
// are left out; the engine's own code (the evaluation callback included,
// which the scheduler calls from the engine's thread) stays checked.
// The sanitizer runtime looks this up by name: it must stay visible.
extern "C" __attribute__((visibility("default"), used)) const char * __tsan_default_suppressions() {
    return "race:libggml-cpu\n"
           "race:libgomp\n"
           "called_from_lib:libgomp\n";
}
