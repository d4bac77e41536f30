#pragma once

#include <cstdint>

// Native signatures of the engine exports, exactly as the library declares
// them. The UI module never links the engine; it looks these up by name, so a
// wrong type here would corrupt the call without any warning (a temperature
// passed as double instead of float, for one). enginesignaturecheck.cpp
// compares them with the engine's header whenever that header is in the tree.
namespace EngineFn
{
    using Cv01 = void (*)(int32_t mib);
    using Cv02 = int32_t (*)(const char *path, int32_t nCtx, int32_t nThreads, int32_t offloadMode,
                             char *desc, int32_t descCap, double *stats12);
    using Cv03 = int32_t (*)(const char *path, int32_t nCtx, int32_t nThreads, char *desc, int32_t descCap,
                             double *stats8);
    using Cv04 = void (*)();
    using Cv05 = int32_t (*)(const char *prompt, int32_t cueBudget, int32_t reserved, char *cue, int32_t cueCap,
                             uint32_t *codes8, double *stats10);
    using Cv06 = int32_t (*)(const char *roles, const char *contents, int32_t count, const char *cue, int32_t mode,
                             float temperature, int32_t maxTokens, double *stats8);
    // cv_g72_09, or cv_g72_08_v2 in its place.
    using Step = int32_t (*)(char *buf, int32_t cap, int32_t *len, double *stats10);
    using Cv10 = int32_t (*)(char *buf, int32_t cap, int32_t *len, double *stats12);
    using Cv11 = int32_t (*)(const char *roles, const char *contents, int32_t count, const char *cue,
                             float temperature, int32_t tokenArg, char *buf, int32_t cap, int32_t *len,
                             double *stats8, double *stats12);
    using Cv13 = void (*)();
    using Cv14 = void (*)();
    using Cv15 = void (*)();
    using Cv16 = void (*)(double *stats8);
    using Cv19SetElasticTier = int32_t (*)(int32_t tier, int32_t width);
    using Cv20ResetKv = void (*)();
    using Cv21BurstSpool = int32_t (*)(const char *spoolPath, char *buf, int32_t cap, int32_t *len,
                                       double *stats12);
    using Cv23CentertapBurst = int32_t (*)(const char *prompt, int32_t branchSelector, int32_t maxTokens,
                                           float contrast, char *buf, int32_t cap, int32_t *len, double *stats10);
    // Receives a center-tap answer piece by piece while the engine makes it.
    using TextPiece = void (*)(const char *piece, int32_t len, void *user);
    using Cv23CentertapStream = int32_t (*)(const char *prompt, int32_t branchSelector, int32_t maxTokens,
                                            float contrast, char *buf, int32_t cap, int32_t *len, double *stats10,
                                            TextPiece onPiece, void *user);
    using Cv24LastMoeTurnStats = void (*)(double *stats6);
    using Cv25VortexStats = void (*)(double *stats15);
    using Cv26Devices = int32_t (*)(char *running, int32_t runningCap, char *found, int32_t foundCap,
                                    double *stats2);
}

// The worker's bindings, one per export, null while unbound. Member names are
// the export names so a reader can match them with the engine's header.
struct EngineBindings
{
    // Required group.
    EngineFn::Cv01 cv_g72_01 = nullptr;
    EngineFn::Cv02 cv_g72_02 = nullptr;
    EngineFn::Cv03 cv_g72_03 = nullptr;
    EngineFn::Cv04 cv_g72_04 = nullptr;
    EngineFn::Cv05 cv_g72_05 = nullptr;
    EngineFn::Cv06 cv_g72_06 = nullptr;
    EngineFn::Step step = nullptr;
    const char *stepName = nullptr; // which of the two step exports was bound
    EngineFn::Cv10 cv_g72_10 = nullptr;
    EngineFn::Cv11 cv_g72_11 = nullptr;
    EngineFn::Cv15 cv_g72_15 = nullptr;
    EngineFn::Cv14 cv_g72_14 = nullptr;
    // Optional chain A: bound in order up to the first missing one.
    EngineFn::Cv19SetElasticTier cv_g72_19_set_elastic_tier = nullptr;
    EngineFn::Cv20ResetKv cv_g72_20_reset_kv = nullptr;
    EngineFn::Cv21BurstSpool cv_g72_21_burst_spool_dlss = nullptr;
    // Optional chain B.
    EngineFn::Cv23CentertapBurst cv_g72_23_centertap_phantom_burst = nullptr;
    EngineFn::Cv24LastMoeTurnStats cv_g72_24_last_moe_turn_stats = nullptr;
    // Single optional exports. The streaming twin of cv_g72_23 is used only
    // with cv_g72_23 bound.
    EngineFn::Cv23CentertapStream cv_g72_23_centertap_phantom_stream = nullptr;
    EngineFn::Cv25VortexStats cv_g72_25_centertap_vortex_stats = nullptr;
    EngineFn::Cv26Devices cv_g72_26_devices = nullptr;
};
