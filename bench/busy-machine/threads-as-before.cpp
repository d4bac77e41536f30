// Today's compute threads, for the benchmark's baseline engine: every thread
// a context was created with works in every turn. Linked in place of the
// engine's own fit_compute_threads (the linker then never pulls that in).
#include "threads/compute-threads.h"

void fit_compute_threads() {}
