// Compile-time check that the worker's function types match the engine's
// public header; built only when the header is in the source tree.
#include <type_traits>

#include "corvane_llama_moe.h"
#include "enginesymbols.h"

// decltype(&name) is the exact pointer type the header declares, so one differing parameter or
// return type, such as double for float, stops the build. The operand is never evaluated, so the
// check needs the header but no link to the library.
#define CHECK_EXPORT(name, type) \
    static_assert(std::is_same_v<decltype(&name), EngineFn::type>, #name " differs from the engine's header")

CHECK_EXPORT(cv_g72_01, Cv01);
CHECK_EXPORT(cv_g72_02, Cv02);
CHECK_EXPORT(cv_g72_03, Cv03);
CHECK_EXPORT(cv_g72_04, Cv04);
CHECK_EXPORT(cv_g72_05, Cv05);
CHECK_EXPORT(cv_g72_06, Cv06);
// Both step exports are held to the one Step type, because either of them may fill the single step
// pointer in EngineBindings.
CHECK_EXPORT(cv_g72_08_v2, Step);
CHECK_EXPORT(cv_g72_09, Step);
CHECK_EXPORT(cv_g72_10, Cv10);
CHECK_EXPORT(cv_g72_11, Cv11);
CHECK_EXPORT(cv_g72_13, Cv13);
CHECK_EXPORT(cv_g72_14, Cv14);
CHECK_EXPORT(cv_g72_15, Cv15);
CHECK_EXPORT(cv_g72_16, Cv16);
CHECK_EXPORT(cv_g72_19_set_elastic_tier, Cv19SetElasticTier);
CHECK_EXPORT(cv_g72_20_reset_kv, Cv20ResetKv);
CHECK_EXPORT(cv_g72_21_burst_spool_dlss, Cv21BurstSpool);
CHECK_EXPORT(cv_g72_23_centertap_phantom_burst, Cv23CentertapBurst);
CHECK_EXPORT(cv_g72_23_centertap_phantom_stream, Cv23CentertapStream);
CHECK_EXPORT(cv_g72_24_last_moe_turn_stats, Cv24LastMoeTurnStats);
CHECK_EXPORT(cv_g72_25_centertap_vortex_stats, Cv25VortexStats);
CHECK_EXPORT(cv_g72_26_devices, Cv26Devices);
