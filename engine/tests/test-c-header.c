/* The public header is plain C: this file must compile as C and link against
 * the shared library through it. */
#include "corvane_llama_moe.h"

#include <stdio.h>

int main(void) {
    double live[8] = {0};
    cv_g72_16(live);
    if (cv_g72_19_get_elastic_tier() != 1) {
        fprintf(stderr, "unexpected elastic tier\n");
        return 1;
    }
    if (live[0] != 0.0) {
        fprintf(stderr, "unexpected phase\n");
        return 1;
    }
    return 0;
}
