/* The OpenMP wait policy the engine sets before the back end's runtime reads
 * it (omp-wait-default.c). */
#ifndef CORVANE_OMP_WAIT_DEFAULT_H
#define CORVANE_OMP_WAIT_DEFAULT_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when this process's OpenMP wait policy is the engine's (none was set
 * in the environment), else 0. */
__attribute__((visibility("default"))) int omp_wait_default_applied(void);

#ifdef __cplusplus
}
#endif

#endif
