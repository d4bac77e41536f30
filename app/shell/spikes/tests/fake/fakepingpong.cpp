// A stand-in for the spike library with scripted answers: it records what
// each export was passed and writes the scripted slots, nothing else.
#include "fakepingpong.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "shell/spikes/pingpongexports.h"

// C linkage keeps the plain symbol names that a lookup by name needs, and default visibility
// exports them even when the build hides symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
    // g_mutex guards all the variables below it. Exports may be called from several threads at
    // once, while the test thread scripts and reads through the control functions.
    std::mutex g_mutex;
    std::condition_variable g_met;
    std::vector<FakePingPongCall> g_calls;
    std::vector<double> g_slots;
    int32_t g_rc = 0;
    int g_meet = 0;
    int g_inside = 0;
    int g_peakInside = 0;

    // Shared body of the four exports: it notes the call, may wait for other callers, then copies
    // the scripted slots and returns the scripted code.
    int32_t answer(FakePingPongCall call, double *out, int outLength)
    {
        // Counted before anything is written, so a test can tell whether the caller cleared its
        // buffer. No lock is needed, as the buffer belongs to the caller.
        call.slotsOnEntry = int(std::count(out, out + outLength, 0.0));
        std::unique_lock lock(g_mutex);
        // Recorded before the possible wait, so the call count already includes callers still held
        // inside.
        g_calls.push_back(call);
        ++g_inside;
        g_peakInside = std::max(g_peakInside, g_inside);
        g_met.notify_all();
        if (g_meet > 0)
            g_met.wait_for(lock, std::chrono::seconds(5), [] { return g_inside >= g_meet; });
        // The shorter length wins: 3 scripted values for an export of 20 slots leave the other 17
        // as the caller had them, and surplus values are ignored.
        const int count = std::min(outLength, int(g_slots.size()));
        std::copy_n(g_slots.begin(), count, out);
        const int32_t rc = g_rc;
        --g_inside;
        return rc;
    }

    // The empty braces zero the whole record, so arguments an export does not have read as 0. They
    // also end the folder text: strncpy writes at most 1023 bytes and the last stays 0. A path of
    // 1500 bytes is stored cut, while folderLength still says 1500.
    FakePingPongCall callOf(int exportIndex, const char *folder, uint32_t number)
    {
        FakePingPongCall call {};
        call.exportIndex = exportIndex;
        call.folderLength = int(std::strlen(folder));
        std::strncpy(call.folder, folder, sizeof call.folder - 1);
        call.number = number;
        return call;
    }
}

FAKE_EXPORT int32_t corvane_run_biomimetic96b_cascade_spike(const char *folder, uint32_t coldFileMb,
                                                            const uint32_t *glyphs, double *out)
{
    FakePingPongCall call = callOf(0, folder, coldFileMb);
    std::copy_n(glyphs, 8, call.glyphs);
    return answer(call, out, CORVANE_BIOMIMETIC96B_SLOTS);
}

FAKE_EXPORT int32_t corvane_run_octa10b_swarm_spike(const char *folder, uint32_t number, const uint32_t *glyphs,
                                                    double *out)
{
    FakePingPongCall call = callOf(1, folder, number);
    std::copy_n(glyphs, 8, call.glyphs);
    return answer(call, out, CORVANE_OCTA10B_SLOTS);
}

FAKE_EXPORT int32_t corvane_run_quad20b_council_spike(const char *folder, uint32_t number, const uint32_t *glyphs,
                                                      double *out)
{
    // Four glyphs are read here, not eight, as the caller's array need not be longer; the last
    // four entries of the record stay 0.
    FakePingPongCall call = callOf(2, folder, number);
    std::copy_n(glyphs, 4, call.glyphs);
    return answer(call, out, CORVANE_QUAD20B_SLOTS);
}

#ifndef FAKE_PINGPONG_WITHOUT_FOLD8
// With FAKE_PINGPONG_WITHOUT_FOLD8 defined the library lacks this symbol while the other three
// exports remain, which gives a library that opens but misses one export.
FAKE_EXPORT int32_t corvane_run_fold8_quick_spike(const char *folder, uint32_t scale, uint32_t firstGlyph,
                                                  uint32_t secondGlyph, double *out)
{
    FakePingPongCall call = callOf(3, folder, scale);
    call.firstGlyph = firstGlyph;
    call.secondGlyph = secondGlyph;
    return answer(call, out, CORVANE_FOLD8_SLOTS);
}
#endif

FAKE_EXPORT void fake_pingpong_script(int32_t rc, const double *values, int count)
{
    std::lock_guard lock(g_mutex);
    g_rc = rc;
    // The values are copied, so the caller's array may go away after the call. A negative count is
    // taken as 0.
    g_slots.assign(values, values + std::max(count, 0));
}

FAKE_EXPORT void fake_pingpong_meet(int callers)
{
    std::lock_guard lock(g_mutex);
    g_meet = callers;
    // Wakes callers already waiting so that they compare against the new number; a 0 lets them all
    // go.
    g_met.notify_all();
}

FAKE_EXPORT int fake_pingpong_call_count(void)
{
    std::lock_guard lock(g_mutex);
    return int(g_calls.size());
}

FAKE_EXPORT int fake_pingpong_call(int index, FakePingPongCall *call)
{
    std::lock_guard lock(g_mutex);
    // An index out of range returns 0 and leaves *call untouched.
    if (index < 0 || index >= int(g_calls.size()))
        return 0;
    *call = g_calls[std::size_t(index)];
    return 1;
}

FAKE_EXPORT int fake_pingpong_peak_inside(void)
{
    std::lock_guard lock(g_mutex);
    return g_peakInside;
}

// Call this only while no export is running: a caller still inside would take g_inside from 0 to
// -1 on its way out.
FAKE_EXPORT void fake_pingpong_reset(void)
{
    std::lock_guard lock(g_mutex);
    g_calls.clear();
    g_slots.clear();
    g_rc = 0;
    g_meet = 0;
    g_inside = 0;
    g_peakInside = 0;
}
