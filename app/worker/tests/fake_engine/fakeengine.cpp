// A stand-in for the engine library, built in several variants that lack
// chosen exports. Tests script each export's result, statistics, text and
// blocking through fake_engine_script(), read back every call with its
// arguments through fake_engine_calls(), and hand the worker a counting
// allocator (fake_engine_malloc/free) so that every buffer the engine sees can
// be checked to be live and every allocation to be released.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "worker/enginesymbols.h"

using json = nlohmann::json;

// C linkage keeps the names unmangled so they can be looked up by name, and default visibility
// exports them even when the build hides symbols.
#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace
{
    // Guards the script, the call list, the live set and the plain counters. The flags below are
    // atomics instead, so a blocked call can poll them without holding this lock.
    std::mutex g_mutex;
    json g_script = json::object();
    json g_calls = json::array();
    // Owns the text whose pointer fake_engine_calls() returns; the next call of that function
    // replaces it.
    std::string g_callsText;
    std::set<const void *> g_live;
    // Counts pointers that were passed in or freed without being live blocks of this heap.
    int g_foreign = 0;
    std::atomic<bool> g_stop {false};
    std::atomic<bool> g_release {false};
    // Number of calls waiting in maybeBlock() now, so a test can wait until the worker is really
    // inside the engine.
    std::atomic<int> g_blocked {0};

    // Position within each export's sequence; exports without a sequence do not advance it.
    std::map<std::string, std::size_t> g_callIndex;
    std::size_t g_mallocCount = 0;

    // An entry may hold {"sequence": [...]}: one entry per call, the last one
    // repeating, so a test can script an analysis rerun or a run of steps.
    json entryFor(const char *name)
    {
        const std::lock_guard lock(g_mutex);
        // An export without a script gets an empty object, and the helpers below then fall back to
        // their defaults. The entry is returned as a copy, so callers can use it after the lock is
        // gone.
        if (!g_script.contains(name))
            return json::object();
        const json &entry = g_script[name];
        if (!entry.is_object() || !entry.contains("sequence") || entry["sequence"].empty())
            return entry;
        const json &sequence = entry["sequence"];
        // With three entries, calls one to five take entries 0, 1, 2, 2 and 2.
        const std::size_t index = g_callIndex[name]++;
        return sequence[std::min(index, sequence.size() - 1)];
    }

    // The caller must hold g_mutex. Null is not counted, since several arguments may be absent.
    void checkPointer(const void *p)
    {
        if (p && !g_live.count(p))
            ++g_foreign;
    }

    // Records the call and checks that every buffer argument is a live block
    // of the counting allocator.
    void record(const char *name, json args, std::initializer_list<const void *> buffers = {})
    {
        const std::lock_guard lock(g_mutex);
        for (const void *p : buffers)
            checkPointer(p);
        g_calls.push_back({{"fn", name}, {"args", std::move(args)}});
    }

    void maybeBlock(const json &entry)
    {
        if (!entry.contains("block"))
            return;
        // "stop" waits for the engine's stop or for fake_engine_release(); any other text waits
        // for the release alone. No lock is held here, so other threads can still call in.
        const std::string mode = entry["block"];
        ++g_blocked;
        // A safety limit keeps a broken test from hanging the suite forever.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!g_release.load() && !((mode == "stop") && g_stop.load()) && (std::chrono::steady_clock::now() < deadline))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --g_blocked;
    }

    // The fallback is what an export returns when the script names no result.
    int32_t resultOf(const json &entry, int32_t fallback = 0)
    {
        return entry.contains("result") ? entry["result"].get<int32_t>() : fallback;
    }

    void fillStats(const json &entry, double *stats, int count)
    {
        if (!stats)
            return;
        // Cleared first, so a scripted list may be shorter than the array: [1, 2] for 12 slots
        // gives 1, 2 and ten zeros. The caller's array must hold at least count doubles.
        for (int i = 0; i < count; ++i)
            stats[i] = 0.0;
        if (!entry.contains("stats"))
            return;
        const json &values = entry["stats"];
        for (int i = 0; (i < count) && (i < static_cast<int>(values.size())); ++i)
            stats[i] = values[static_cast<std::size_t>(i)].get<double>();
    }

    void writeShortText(const json &entry, char *out, int32_t cap)
    {
        if (!out || (cap <= 0))
            return;
        const std::string text = entry.value("text", std::string());
        // One byte is kept for the terminator: "hello" with a capacity of 4 is written as "hel"
        // and a 0.
        const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(cap - 1));
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }

    // "hex" gives raw bytes, for text pieces that end inside a character.
    std::string generatedBytes(const json &entry)
    {
        if (!entry.contains("hex"))
            return entry.value("text", std::string());
        const std::string hex = entry["hex"];
        std::string bytes;
        // Two digits make one byte: "c3a9" gives the two bytes of "é", while "c3" gives only its
        // first half. A single digit left at the end is ignored.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return bytes;
    }

    void writeGenerated(const json &entry, char *out, int32_t cap, int32_t *len)
    {
        const std::string text = generatedBytes(entry);
        // Unlike writeShortText(), this may fill the whole buffer and adds no terminator, so the
        // length cell is what tells the reader where the text ends: "hello" with a capacity of 4
        // gives "hell" and length 4.
        const std::size_t n = (out && cap > 0) ? std::min<std::size_t>(text.size(), static_cast<std::size_t>(cap)) : 0;
        if (n)
            std::memcpy(out, text.data(), n);
        if (len)
            *len = static_cast<int32_t>(n);
        // A misreporting engine: the length cell claims more than was written.
        if (len && entry.contains("len"))
            *len = entry["len"].get<int32_t>();
    }

    // A null argument is recorded as a visible marker, because building a std::string from null is
    // undefined.
    std::string str(const char *s)
    {
        return s ? std::string(s) : std::string("<null>");
    }

    // One body for the three step/finish exports of the same signature.
    int32_t textStep(const char *name, char *buf, int32_t cap, int32_t *len, double *stats, int statCount)
    {
        const json entry = entryFor(name);
        // Recorded before blocking, so a test can read the call and its arguments while the call
        // is still waiting.
        record(name, {{"cap", cap}}, {buf, len, stats});
        maybeBlock(entry);
        writeGenerated(entry, buf, cap, len);
        fillStats(entry, stats, statCount);
        return resultOf(entry);
    }

    void noArgs(const char *name)
    {
        const json entry = entryFor(name);
        record(name, json::array());
        maybeBlock(entry);
    }
}

// ---- control exports -------------------------------------------------------

FAKE_API void fake_engine_reset()
{
    // Live blocks are left in their set, since their owners may still free them; a block held
    // across a reset keeps counting as live.
    const std::lock_guard lock(g_mutex);
    g_script = json::object();
    g_calls = json::array();
    g_callIndex.clear();
    g_mallocCount = 0;
    g_foreign = 0;
    g_stop = false;
    g_release = false;
}

FAKE_API void fake_engine_script(const char *text)
{
    const std::lock_guard lock(g_mutex);
    g_script = json::parse(text);
    // A new script starts its sequences and its allocation count from the beginning. Calls
    // recorded so far and the stop and release flags stay until fake_engine_reset().
    g_callIndex.clear();
    g_mallocCount = 0;
}

FAKE_API const char *fake_engine_calls()
{
    const std::lock_guard lock(g_mutex);
    g_callsText = g_calls.dump();
    return g_callsText.c_str();
}

// {"malloc": {"failFrom": N}} makes the N-th allocation after the script and all
// later ones fail, as a heap that runs out in the middle of a command.
FAKE_API void *fake_engine_malloc(std::size_t size)
{
    const std::lock_guard lock(g_mutex);
    // The index starts at 0: with failFrom 2 the first two allocations succeed and the third
    // returns null. Without the key the limit is SIZE_MAX, which is not reached in practice.
    const std::size_t index = g_mallocCount++;
    if (g_script.contains("malloc") && (index >= g_script["malloc"].value("failFrom", SIZE_MAX)))
        return nullptr;
    void *p = std::malloc(size);
    g_live.insert(p);
    return p;
}

FAKE_API void fake_engine_free(void *p)
{
    {
        // The address leaves the set before the memory is freed. The other way round, another
        // thread could be given the same address in between, and its new entry would be erased
        // here.
        const std::lock_guard lock(g_mutex);
        if (p && !g_live.erase(p))
            ++g_foreign; // freeing something this heap never gave out
    }
    std::free(p);
}

FAKE_API int fake_engine_live_allocations()
{
    const std::lock_guard lock(g_mutex);
    return static_cast<int>(g_live.size());
}

FAKE_API int fake_engine_foreign_pointers()
{
    const std::lock_guard lock(g_mutex);
    return g_foreign;
}

FAKE_API void fake_engine_release()
{
    // Stays set until fake_engine_reset(), so later scripted blocks pass straight through as well.
    g_release = true;
}

FAKE_API int fake_engine_blocked()
{
    return g_blocked.load();
}

// ---- engine exports --------------------------------------------------------

FAKE_API void cv_g72_01(int32_t mib)
{
    // Only recorded; a script entry for this export has no effect.
    record("cv_g72_01", {mib});
}

FAKE_API int32_t cv_g72_02(const char *path, int32_t nCtx, int32_t nThreads, int32_t offloadMode, char *desc,
                           int32_t descCap, double *stats)
{
    const json entry = entryFor("cv_g72_02");
    // The path is checked like the output buffers, so it too must come from the counting
    // allocator.
    record("cv_g72_02", {str(path), nCtx, nThreads, offloadMode, descCap}, {path, desc, stats});
    maybeBlock(entry);
    writeShortText(entry, desc, descCap);
    fillStats(entry, stats, 12);
    return resultOf(entry);
}

FAKE_API int32_t cv_g72_03(const char *path, int32_t nCtx, int32_t nThreads, char *desc, int32_t descCap, double *stats)
{
    const json entry = entryFor("cv_g72_03");
    record("cv_g72_03", {str(path), nCtx, nThreads, descCap}, {path, desc, stats});
    maybeBlock(entry);
    writeShortText(entry, desc, descCap);
    fillStats(entry, stats, 8);
    return resultOf(entry);
}

FAKE_API void cv_g72_04()
{
    noArgs("cv_g72_04");
}

FAKE_API int32_t cv_g72_05(const char *prompt, int32_t cueBudget, int32_t reserved, char *cue, int32_t cueCap,
                           uint32_t *codes, double *stats)
{
    const json entry = entryFor("cv_g72_05");
    record("cv_g72_05", {str(prompt), cueBudget, reserved, cueCap}, {prompt, cue, codes, stats});
    maybeBlock(entry);
    writeShortText(entry, cue, cueCap);
    // Eight codes are written, so the caller's array needs eight slots, and a scripted list must
    // hold eight numbers because each index is read directly.
    for (int i = 0; codes && (i < 8); ++i)
        codes[i] = entry.contains("codes") ? entry["codes"][static_cast<std::size_t>(i)].get<uint32_t>() : 0u;
    fillStats(entry, stats, 10);
    // Without a script this export returns 1, where the other scripted exports return 0.
    return resultOf(entry, 1);
}

FAKE_API int32_t cv_g72_06(const char *roles, const char *contents, int32_t count, const char *cue, int32_t mode,
                           float temperature, int32_t maxTokens, double *stats)
{
    const json entry = entryFor("cv_g72_06");
    // The temperature arrives as a float and is widened, so 0.38 is recorded as roughly
    // 0.379999995; compare it with a tolerance.
    record("cv_g72_06", {str(roles), str(contents), count, str(cue), mode, static_cast<double>(temperature), maxTokens},
           {roles, contents, cue, stats});
    maybeBlock(entry);
    fillStats(entry, stats, 8);
    return resultOf(entry);
}

FAKE_API int32_t cv_g72_07(const char *, const char *, int32_t, float, int32_t, double *)
{
    noArgs("cv_g72_07");
    // Returns -1 whatever the script says; an entry can only make the call block.
    return -1;
}

FAKE_API int32_t cv_g72_08(char *buf, int32_t cap, int32_t *len, double *stats)
{
    return textStep("cv_g72_08", buf, cap, len, stats, 8);
}

FAKE_API int32_t cv_g72_08_v2(char *buf, int32_t cap, int32_t *len, double *stats)
{
    // Fills ten statistics slots, two more than cv_g72_08.
    return textStep("cv_g72_08_v2", buf, cap, len, stats, 10);
}

#ifndef FAKE_ENGINE_NO_09
// A variant built with FAKE_ENGINE_NO_09 lacks this export, so looking it up by name fails. The
// other FAKE_ENGINE_NO_ switches work the same way.
FAKE_API int32_t cv_g72_09(char *buf, int32_t cap, int32_t *len, double *stats)
{
    return textStep("cv_g72_09", buf, cap, len, stats, 10);
}
#endif

#ifndef FAKE_ENGINE_NO_10
FAKE_API int32_t cv_g72_10(char *buf, int32_t cap, int32_t *len, double *stats)
{
    return textStep("cv_g72_10", buf, cap, len, stats, 12);
}
#endif

FAKE_API int32_t cv_g72_11(const char *roles, const char *contents, int32_t count, const char *cue, float temperature,
                           int32_t tokenArg, char *buf, int32_t cap, int32_t *len, double *statsA, double *statsB)
{
    const json entry = entryFor("cv_g72_11");
    record("cv_g72_11", {str(roles), str(contents), count, str(cue), static_cast<double>(temperature), tokenArg, cap},
           {roles, contents, cue, buf, len, statsA, statsB});
    maybeBlock(entry);
    writeGenerated(entry, buf, cap, len);
    // The first array is only ever zeroed; scripted statistics go to the second one.
    fillStats(json::object(), statsA, 8);
    fillStats(entry, statsB, 12);
    return resultOf(entry);
}

FAKE_API int32_t cv_g72_12(const char *, float *, int32_t, double *)
{
    noArgs("cv_g72_12");
    return -1;
}

FAKE_API void cv_g72_13()
{
    // Takes no lock in the real engine either: it may run during any call.
    g_stop = true;
    // Taking the lock cannot deadlock with a blocked call, which waits without it. The stop flag
    // stays up until fake_engine_reset(), so a later "stop" block ends at once.
    record("cv_g72_13", json::array());
}

FAKE_API void cv_g72_14()
{
    noArgs("cv_g72_14");
}

FAKE_API void cv_g72_15()
{
    noArgs("cv_g72_15");
}

FAKE_API void cv_g72_16(double *stats)
{
    // Leaves no trace in the call list, unlike the two statistics exports at the end.
    fillStats(entryFor("cv_g72_16"), stats, 8);
}

FAKE_API int32_t cv_g72_19_get_elastic_tier()
{
    return 0;
}

#ifndef FAKE_ENGINE_NO_19
FAKE_API int32_t cv_g72_19_set_elastic_tier(int32_t tier, int32_t width)
{
    record("cv_g72_19_set_elastic_tier", {tier, width});
    return 0;
}
#endif

FAKE_API void cv_g72_20_reset_kv()
{
    noArgs("cv_g72_20_reset_kv");
}

FAKE_API int32_t cv_g72_21_burst_spool_dlss(const char *spool, char *buf, int32_t cap, int32_t *len, double *stats)
{
    const json entry = entryFor("cv_g72_21_burst_spool_dlss");
    record("cv_g72_21_burst_spool_dlss", {str(spool), cap}, {spool, buf, len, stats});
    maybeBlock(entry);
    writeGenerated(entry, buf, cap, len);
    fillStats(entry, stats, 12);
    return resultOf(entry);
}

FAKE_API void cv_g72_22_set_gpu_layers(int32_t)
{
}

#ifndef FAKE_ENGINE_NO_23
FAKE_API int32_t cv_g72_23_centertap_phantom_burst(const char *prompt, int32_t selector, int32_t maxTokens, float contrast,
                                                   char *buf, int32_t cap, int32_t *len, double *stats)
{
    const json entry = entryFor("cv_g72_23_centertap_phantom_burst");
    record("cv_g72_23_centertap_phantom_burst", {str(prompt), selector, maxTokens, static_cast<double>(contrast), cap},
           {prompt, buf, len, stats});
    maybeBlock(entry);
    writeGenerated(entry, buf, cap, len);
    fillStats(entry, stats, 10);
    return resultOf(entry);
}
#endif

#if !defined(FAKE_ENGINE_NO_23) && !defined(FAKE_ENGINE_NO_23_STREAM)
// The streaming twin runs the same script entry. {"pieces": [...]} is the
// answer as the engine hands it over (texts, or {"hex": ...} for raw bytes;
// the text written is their join); without
// it a successful run hands its text over as one piece. {"stopAfter": N} waits
// for the stop after N pieces and ends with what it handed over, as a stopped
// engine does.
FAKE_API int32_t cv_g72_23_centertap_phantom_stream(const char *prompt, int32_t selector, int32_t maxTokens, float contrast,
                                                    char *buf, int32_t cap, int32_t *len, double *stats,
                                                    EngineFn::TextPiece onPiece, void *user)
{
    // Reading the other export's entry also advances its sequence. The call is recorded under its
    // own name, so tests can tell which of the two ran.
    const json entry = entryFor("cv_g72_23_centertap_phantom_burst");
    record("cv_g72_23_centertap_phantom_stream", {str(prompt), selector, maxTokens, static_cast<double>(contrast), cap},
           {prompt, buf, len, stats});
    maybeBlock(entry);
    const bool scripted = entry.contains("pieces");
    std::vector<std::string> pieces;
    if (scripted)
        for (const json &piece : entry["pieces"])
            pieces.push_back(piece.is_string() ? piece.get<std::string>() : generatedBytes(piece));
    else if (resultOf(entry) == 0 && !generatedBytes(entry).empty())
        pieces.push_back(generatedBytes(entry));
    // The default equals the number of pieces, an index the loop does not reach, so without the
    // key no stop is awaited. With three pieces and stopAfter 1, the first is handed over, then
    // the call waits and ends without the other two.
    const std::size_t stopAfter = entry.value("stopAfter", pieces.size());
    std::string handed;
    for (std::size_t i = 0; i < pieces.size(); ++i)
    {
        if (i == stopAfter)
        {
            // Goes through maybeBlock() so that the wait shows in fake_engine_blocked() and also
            // ends on a release or at the time limit.
            maybeBlock({{"block", "stop"}});
            break;
        }
        // The bytes belong to a local vector, so the callback must copy what it wants to keep
        // beyond this call.
        if (onPiece)
            onPiece(pieces[i].data(), static_cast<int32_t>(pieces[i].size()), user);
        handed += pieces[i];
    }
    // Scripted pieces write exactly what was handed over, so a stopped run returns the shortened
    // text and the entry's "text" and "len" are ignored. The other branch still honours both.
    if (scripted)
        writeGenerated({{"text", handed}}, buf, cap, len);
    else
        writeGenerated(entry, buf, cap, len);
    fillStats(entry, stats, 10);
    return resultOf(entry);
}
#endif

#ifndef FAKE_ENGINE_NO_24
FAKE_API void cv_g72_24_last_moe_turn_stats(double *stats)
{
    record("cv_g72_24_last_moe_turn_stats", json::array(), {stats});
    // The entry is used for its statistics alone; "block" has no effect here.
    fillStats(entryFor("cv_g72_24_last_moe_turn_stats"), stats, 6);
}
#endif

#ifndef FAKE_ENGINE_NO_25
FAKE_API void cv_g72_25_centertap_vortex_stats(double *stats)
{
    record("cv_g72_25_centertap_vortex_stats", json::array(), {stats});
    fillStats(entryFor("cv_g72_25_centertap_vortex_stats"), stats, 15);
}
#endif

// The fake must keep the worker's view of the signatures honest as well.
#include <type_traits>
// Code that finds an export by name gets an untyped address, so a differing signature would
// otherwise show up only as garbled arguments at run time. Here it fails the build.
static_assert(std::is_same_v<decltype(&cv_g72_02), EngineFn::Cv02>);
static_assert(std::is_same_v<decltype(&cv_g72_05), EngineFn::Cv05>);
static_assert(std::is_same_v<decltype(&cv_g72_06), EngineFn::Cv06>);
static_assert(std::is_same_v<decltype(&cv_g72_08_v2), EngineFn::Step>);
static_assert(std::is_same_v<decltype(&cv_g72_11), EngineFn::Cv11>);
static_assert(std::is_same_v<decltype(&cv_g72_21_burst_spool_dlss), EngineFn::Cv21BurstSpool>);
