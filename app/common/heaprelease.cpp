/*
 * Wraps glibc's malloc_trim, asking for no spare space at the top.
 */
#include "common/heaprelease.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void releaseFreedHeap()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
