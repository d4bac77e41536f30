#pragma once

#include <array>

#include <QStringView>

// The fixed texts of the telemetry report: its header, the line labels
// (padded to 15 characters, then ": "), and the gear and reconciler labels.
namespace ReportTexts
{
    inline constexpr QStringView kHeader = u"=== CORVANE v6.8 (3.1.0+47) TELEMETRY REPORT ===";

    inline constexpr QStringView kDevice = u"Device         : ";
    inline constexpr QStringView kAutoRouter = u"Auto-Router    : ";
    inline constexpr QStringView kOutputMode = u"Output Mode    : ";
    inline constexpr QStringView kReconciler = u"CH6 Reconciler : ";
    inline constexpr QStringView kEngineAlert = u"Engine Alert   : ";
    inline constexpr QStringView kStage3Voice = u"Stage 3 Voice  : ";
    inline constexpr QStringView kParameters = u"Parameters     : ";
    inline constexpr QStringView kWeightSplit = u"Weight Split   : ";
    inline constexpr QStringView kHighway = u"8-FD Highway   : ";
    inline constexpr QStringView kStage2Proxy = u"Stage 2 Proxy  : ";
    inline constexpr QStringView kStage1Scan = u"Stage 1 Scan   : ";
    inline constexpr QStringView kParallelBurst = u"Parallel Burst : ";
    inline constexpr QStringView kUfsODirect = u"UFS O_DIRECT   : ";
    inline constexpr QStringView kRollingMemory = u"Rolling Memory : ";
    inline constexpr QStringView kPageBloat = u"MoE Page Bloat : ";
    inline constexpr QStringView kVmRss = u"Process VmRSS  : ";
    inline constexpr QStringView kCenterTap = u"Center-Tap     : ";
    inline constexpr QStringView kKernelHealth = u"Kernel Health  : ";

    inline constexpr QStringView kLastExchange = u"--- Last Exchange ---";
    inline constexpr QStringView kCognitivePlan = u"[COGNITIVE PLAN]: ";
    inline constexpr QStringView kAssistant = u"[ASSISTANT]: ";
    inline constexpr QStringView kUser = u"[USER]: ";

    // Indexed by route gear 0..3; any other gear is kAutoGear.
    inline constexpr std::array<QStringView, 4> kGearLabels = {
        u"GEAR 0 \u2022 CH1 HW MATH",
        u"GEAR 1 \u2022 1-CH LIVE STREAM",
        u"GEAR 2 \u2022 2-CH OPPOSED A\u21c4B (0% FLOOD)",
        u"GEAR 3 \u2022 2\u00d72 COUNTER-FLOW + PFC",
    };
    inline constexpr QStringView kAutoGear = u"AUTO COGNITIVE";

    // Indexed by the reconciler status clamped to 0..2.
    inline constexpr std::array<QStringView, 3> kReconcilerLabels = {
        u"CLEAN PASS (Vesko Multi-Channel & Anti-Loop Guard)",
        u"HARD FACT VERIFIED (Vesko CH6 Exact Math/Polarity Match)",
        u"HARD FACT REPAIRED (Vesko CH6 Deterministic Override)",
    };

    // The copy notice of the hub card's "Copy Report".
    inline constexpr QStringView kCopiedNotice = u"v6.8 Flight Deck telemetry copied!";

    // The rolling memory's fixed triplet ring, in MB.
    inline constexpr double kTripletRingMb = 204.0;
}
