#pragma once

#include <array>

// The fixed texts of the ring ledger and its tab.

inline constexpr int kRingRounds = 10;
inline constexpr int kRingHopsPerRound = 60;

struct RingPod
{
    int key;
    const char16_t *label;
};

// Shown as choice chips in this order.
inline constexpr std::array<RingPod, 6> kRingPods {{
    {1, u"Pod 1 (01-10): DMA & HDD/RAM"},
    {2, u"Pod 2 (11-20): Vesko & MoE"},
    {3, u"Pod 3 (21-30): CH1 Math & OCR"},
    {4, u"Pod 4 (31-40): Staging OS & ADAS"},
    {5, u"Pod 5 (41-50): Ruzoro 72 & ROM"},
    {6, u"Pod 6 (51-60): Patents & UX"},
}};

// Ledger files, in the order they are tried, under the sandbox folder and
// the data drive's CorvaneOS folder, and as the fixed foreign-drive path.
inline constexpr std::array<const char *, 2> kRingLedgerFileNames {
    "mosaiq_storage_ring_60_10rounds.json",
    "ring_60_10rounds.json",
};
inline constexpr char kRingForeignDriveFolder[] = "/mnt/d/CorvaneOS/";

namespace RingText
{
    inline constexpr char16_t cardTitle[] =
        u"STAGE 5 \u2014 60-AGENT 10-ROUND SYSTOLIC ARCHITECTURE RING (\"PASS-TO-THE-LEFT\", 600 HOPS)";
    inline constexpr char16_t refresh[] = u"REFRESH LEDGER";
    inline constexpr char16_t verify[] = u"VERIFY 10-ROUND 60-AGENT RING";
    inline constexpr char16_t verifyRunning[] = u"RUNNING 10 ROUNDS...";
    inline constexpr char16_t sendToChat[] = u"SEND TO VESKO CHAT";
    inline constexpr char16_t generating[] =
        u"60-Agent 10-Round Ring is currently generating Round 1 seed packets across all 6 Pods. Click REFRESH "
        u"LEDGER in a few seconds as rounds stream into %1!"; // the ledger file
    inline constexpr char16_t complete[] =
        u"\u2705 10-Round 60-Agent Ring Complete: 10/10 Rounds \u2022 600 / 600 Analytical Hops Verified";
    inline constexpr char16_t passStarting[] =
        u"Initializing 10-Round 60-Agent Pass-to-the-Left Ring Verification on Local Silicon...";
    inline constexpr char16_t passAllVerified[] =
        u"\u2705 All 10 Rounds (600 Analytical Hops across 60 Agents) Verified & Locked in %1!"; // the ledger file
    inline constexpr char16_t passFailed[] = u"Ring sweep status: ";
    // Until the ledger is read; %1 the ledger file.
    inline constexpr char16_t ready[] =
        u"60-Agent 10-Round Ring Ready (Polling %1 \u2022 6 Pods \u00d7 10 Agents \u00d7 10 Rounds = 600 Hops)";
}
