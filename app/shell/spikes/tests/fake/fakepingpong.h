#pragma once

// Control of the fake spike library the tests load in place of the real one:
// it records each call's arguments and writes scripted output slots.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FakePingPongCall
{
    int exportIndex;        // 0 biomimetic, 1 octa, 2 quad, 3 fold8
    char folder[1024];      // the folder bytes as passed (cut to fit)
    int folderLength;       // strlen of the passed folder
    uint32_t number;        // cold-file size, 64 or the scale
    uint32_t glyphs[8];     // the array passed (only the export's count read)
    uint32_t firstGlyph;    // fold8 only
    uint32_t secondGlyph;   // fold8 only
    int slotsOnEntry;       // how many out slots were 0.0 when called
} FakePingPongCall;

// Every later call returns rc and writes values[0..count) (cut to the export's length).
void fake_pingpong_script(int32_t rc, const double *values, int count);
// Calls wait inside the library until `callers` of them are in it at once
// (or 5 s pass); 0 turns this off.
void fake_pingpong_meet(int callers);
// The number of calls so far and, for index i, what it was passed.
int fake_pingpong_call_count(void);
int fake_pingpong_call(int index, FakePingPongCall *call);
// The most callers that were inside the library at the same time.
int fake_pingpong_peak_inside(void);
void fake_pingpong_reset(void);

#ifdef __cplusplus
}
#endif
