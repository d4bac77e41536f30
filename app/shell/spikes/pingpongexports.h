#pragma once

// The native interface of the outside spike library, libcorvane_pingpong.so:
// four C exports that fill a caller-owned array of doubles and return 0 for
// success or the library's own failure code. Plain C types only, so the
// stand-in library and the test fake can build against this header too.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// folder: NUL-terminated UTF-8; glyphs: 8 words; out: 20 slots.
typedef int32_t (*CorvaneBiomimetic96bSpikeFn)(const char *folder, uint32_t coldFileMb, const uint32_t *glyphs,
                                               double *out);
// number: always 64; glyphs: 8 words; out: 20 slots.
typedef int32_t (*CorvaneOcta10bSwarmSpikeFn)(const char *folder, uint32_t number, const uint32_t *glyphs,
                                              double *out);
// number: always 64; glyphs: 4 words; out: 18 slots.
typedef int32_t (*CorvaneQuad20bCouncilSpikeFn)(const char *folder, uint32_t number, const uint32_t *glyphs,
                                                double *out);
// The scale comes second, before the two glyph words; out: 14 slots.
typedef int32_t (*CorvaneFold8QuickSpikeFn)(const char *folder, uint32_t scale, uint32_t firstGlyph,
                                            uint32_t secondGlyph, double *out);

#ifdef __cplusplus
}
#endif

#define CORVANE_PINGPONG_LIBRARY_FILE "libcorvane_pingpong.so"
#define CORVANE_BIOMIMETIC96B_EXPORT "corvane_run_biomimetic96b_cascade_spike"
#define CORVANE_OCTA10B_EXPORT "corvane_run_octa10b_swarm_spike"
#define CORVANE_QUAD20B_EXPORT "corvane_run_quad20b_council_spike"
#define CORVANE_FOLD8_EXPORT "corvane_run_fold8_quick_spike"

enum
{
    CORVANE_BIOMIMETIC96B_SLOTS = 20,
    CORVANE_OCTA10B_SLOTS = 20,
    CORVANE_QUAD20B_SLOTS = 18,
    CORVANE_FOLD8_SLOTS = 14,
    CORVANE_OCTA_BIO_GLYPHS = 8,
    CORVANE_QUAD_GLYPHS = 4,
};
