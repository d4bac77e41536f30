#include "state/engine-mutex.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace {
// Error-checking, so that a relock by the owner reports EDEADLK instead of
// hanging; statically initialised, nothing runs at library load.
pthread_mutex_t g_engine_mutex = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;

[[noreturn]] void mutex_fatal(const char * what, int err) {
    std::fprintf(stderr, "[llama-err] engine mutex %s failed (%d)\n", what, err);
    std::abort();
}
}  // namespace

void engine_mutex_lock() {
    const int err = pthread_mutex_lock(&g_engine_mutex);
    if (err != 0) {
        mutex_fatal("lock", err);
    }
}

void engine_mutex_unlock() {
    const int err = pthread_mutex_unlock(&g_engine_mutex);
    if (err != 0) {
        mutex_fatal("unlock", err);
    }
}
