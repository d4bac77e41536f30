#pragma once

#include <QtGlobal>

// The figures and texts of the fit verdicts and RAM estimates. Every size is
// in GiB (bytes / 2^30) although the texts write "GB". A text's %1, %2 are
// filled with the figures the case names, in fixed point.
namespace RigFitTable
{
    inline constexpr double kBytesPerGib = 1073741824.0;

    // RAM figures the host did not give (0) count as these.
    inline constexpr double kDefaultTotalGb = 16.0;
    inline constexpr double kDefaultAvailGb = 8.0;
    // AI RAM budget: between this share of the base and the base itself.
    inline constexpr double kMinBaseGb = 1.2;
    inline constexpr double kBudgetFloorShare = 0.85;
    inline constexpr double kAvailHeadroomGb = 2.5;

    // Hot RAM: small models sit in RAM whole; above the knee only the warm
    // backbone does, so the estimate drops there on purpose.
    inline constexpr double kHotKneeGb = 3.2;
    inline constexpr double kSmallScale = 1.15;
    inline constexpr double kSmallOffsetGb = 0.18;
    inline constexpr double kLargeScale = 0.14;
    inline constexpr double kLargeOffsetGb = 1.45;
    // The charge of a leg with relay mode on: the reconciler's and a leg's.
    inline constexpr double kReconcilerShare = 0.72;
    inline constexpr double kLegShare = 0.42;
    inline constexpr double kLegOffsetGb = 0.1;

    // Disk rate assumed before a rig scan, in MB/s.
    inline constexpr double kDefaultDiskMbPerSec = 2200.0;

    inline constexpr quint32 kOrange = 0xFFFF8C24; // does not fit, or needs more hardware
    inline constexpr quint32 kBlue = 0xFF2EC7FA;   // runs with experts streamed from disk
    inline constexpr quint32 kGreen = 0xFF33E68C;  // fits in RAM

    // 1. The trillion-parameter entry, or anything this big.
    inline constexpr char kKimiId[] = "kimi_k2_1000b_tq1";
    inline constexpr double kKimiMinSizeGb = 180.0;
    inline constexpr double kKimiMinTotalGb = 60.0;
    inline constexpr double kKimiDiskDivisor = 7000.0;
    inline constexpr double kKimiMinTokPerSec = 0.8;
    inline constexpr double kKimiMaxTokPerSec = 6.0;
    inline constexpr char16_t kKimiNeedsLabel[] = u"\U0001F7E0 NEEDS 64 GB RAM + NVMe";
    inline constexpr char16_t kKimiNeedsNote[] =
        u"1,000B MoE (32B active, ~245 GiB official Hugging Face GGUF). Your PC has %1 GB RAM; 64 GB+ RAM & "
        u"multi-NVMe SSDs (~1.5\u20135 tok/s) recommended.";       // %1 total RAM, 0 decimals
    inline constexpr char16_t kKimiStreamLabel[] = u"\U0001F535 1,000B STREAM (~%1 tok/s)"; // 1 decimal
    inline constexpr char16_t kKimiStreamNote[] =
        u"Official 1,000B MoE (32B active, %1 GiB). Warm backbone in %2 GB RAM + unbuffered NVMe striping.";

    // 2. The 235B entry, or anything from this size.
    inline constexpr char kQwen235Id[] = "qwen3_235b_iq1s";
    inline constexpr double kQwen235MinSizeGb = 60.0;
    inline constexpr double kQwen235MinTotalGb = 30.0;
    inline constexpr double kQwen235DiskDivisor = 4500.0;
    inline constexpr double kQwen235MinTokPerSec = 1.2;
    inline constexpr double kQwen235MaxTokPerSec = 10.0;
    inline constexpr char16_t kQwen235NeedsLabel[] = u"\U0001F7E0 NEEDS 32 GB+ RAM + NVMe";
    inline constexpr char16_t kQwen235NeedsNote[] =
        u"235B MoE (22B active, ~83 GiB official Hugging Face GGUF). Recommended for 32 GB+ RAM and NVMe SSD storage.";
    inline constexpr char16_t kQwen235StreamLabel[] = u"\U0001F535 235B STREAM (~%1 tok/s)";
    inline constexpr char16_t kQwen235StreamNote[] =
        u"Official 235B MoE (22B active, %1 GiB). Warm backbone fits in %2 GB RAM with NVMe O_DIRECT streaming.";

    // Both big cases need this disk rate (MB/s) to stream.
    inline constexpr double kStreamMinDiskMbPerSec = 1000.0;

    // 3. Larger than this share of the budget: streamed, or too big.
    inline constexpr double kStreamBudgetShare = 0.85;
    inline constexpr char kThirtyBMark[] = "30b";
    inline constexpr double kThirtyBDiskDivisor = 525.0;
    inline constexpr double kOtherDiskDivisor = 920.0;
    inline constexpr double kStreamScale = 1.45;
    inline constexpr double kStreamMinTokPerSec = 2.5;
    inline constexpr double kStreamMaxTokPerSec = 28.0;
    inline constexpr char16_t kCapacityLabel[] = u"\U0001F7E0 CAPACITY WARNING (NEEDS %1 GB)"; // need, 1 decimal
    inline constexpr char16_t kCapacityNote[] =
        u"Exceeds current %1 GB AI RAM budget. Lower Host OS Reserve slider or close background desktop apps.";
    inline constexpr char16_t kStreamLabel[] = u"\U0001F535 O_DIRECT STREAM (~%1 tok/s)";
    inline constexpr char16_t kStreamNote[] =
        u"Warm Backbone (%1 GB) fits in RAM; cold experts stream via unbuffered O_DIRECT reads.";

    // 4. Everything else runs from RAM.
    inline constexpr double kHotSpeedGbTokPerSec = 55.0;
    inline constexpr double kHotMinSizeGb = 0.35;
    inline constexpr double kHotMinTokPerSec = 14.0;
    inline constexpr double kHotMaxTokPerSec = 95.0;
    inline constexpr char16_t kHotLabel[] = u"\U0001F7E2 FAST HOT RAM (~%1 tok/s)"; // 0 decimals
    inline constexpr char16_t kHotNote[] = u"Fits 100% in Hot RAM (%1 GB footprint <= %2 GB AI budget).";
}
