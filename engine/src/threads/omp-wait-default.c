/*
 * The wait policy of the CPU back end's compute threads.
 *
 * The back end runs its threads with OpenMP, whose threads by default spin for
 * a while each time they wait for one another. On a machine whose cores are
 * all taken, the spinning threads hold the cores the thread they wait for
 * needs, and a token takes seconds instead of milliseconds. Waiting threads
 * that sleep at once give the cores back.
 *
 * OpenMP reads its policy from the environment once, when its runtime library
 * initialises, and that runtime is a dependency of the inference library: it
 * initialises while the engine library loads, before any engine code runs.
 * So the policy is set here, in a library of no dependencies that the engine
 * names right after the runtime: the dynamic loader initialises it first.
 * A policy the user set (either variable) is left as it is.
 */
#include "threads/omp-wait-default.h"

#include <stdlib.h>

static int g_applied;

__attribute__((constructor)) static void omp_wait_default_apply(void) {
    if (getenv("OMP_WAIT_POLICY") != NULL || getenv("GOMP_SPINCOUNT") != NULL) {
        return;
    }
    g_applied = setenv("OMP_WAIT_POLICY", "PASSIVE", 0) == 0;
}

int omp_wait_default_applied(void) {
    return g_applied;
}
