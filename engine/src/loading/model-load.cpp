#include "loading/model-load.h"

int32_t engine_load_main(const char *, int32_t, int32_t, int32_t, char *, int32_t, double *) { return -2; }
int32_t engine_load_secondary(const char *, int32_t, int32_t, char *, int32_t, double *) { return -2; }
