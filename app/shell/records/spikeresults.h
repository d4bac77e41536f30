#pragma once

// Result records of the benchmark spikes, built once by the spike task from
// the library's return code and output slots (spikes/spikeslots.cpp). The
// shell state keeps the last one of each; fields that the library left alone
// read 0 (flags false).

// The fold8 quick spike: the spikes tab's dual mode and the rig scan.
struct SpikeResult
{
    int rc = 0;
    bool odirectActive = false;   // unbuffered (O_DIRECT) reads were active
    int threadCount = 0;
    double rssBeforeMb = 0.0;     // process VmRSS before the run
    double rssAfterMb = 0.0;
    double diskMbPerSec = 0.0;    // dual-pack O_DIRECT read rate
    double avx2Gops = 0.0;
    double overlapSpeedup = 0.0;  // ping-pong overlap factor
    double tokPerSec30b = 0.0;
    double tokPerSec50b = 0.0;
};

struct QuadCouncilResult
{
    int rc = 0;
    double rssBeforeMb = 0.0;
    double rssAfterMb = 0.0;
    double interleavedReadMbPerSec = 0.0; // 4 files interleaved
    double gops = 0.0;
    double gear1TokPerSec = 0.0;          // 1x20B
    double stenoMs = 0.0;                 // 3-steno time
};

struct OctaSwarmResult
{
    int rc = 0;
    double rssBeforeMb = 0.0;
    double rssAfterMb = 0.0;
    double fourFileMbPerSec = 0.0;
    double eightFileMbPerSec = 0.0; // 8 files at once (QD=8)
    double eightVsFourPct = 0.0;    // gain of 8 files over 4
    double gops = 0.0;
    double gear1TokPerSec = 0.0;    // 1x10B
    double gear3TokPerSec = 0.0;    // 8x10B, per leg
};

struct Biomimetic96bResult
{
    int rc = 0;
    bool odirectActive = false; // 8-file O_DIRECT reads were active
    double streamedMb = 0.0;
    double rssBeforeMb = 0.0;
    double rssAfterMb = 0.0;
    double swarmMbPerSec = 0.0; // 8-file asymmetric swarm (QD=8)
    double voiceMbPerSec = 0.0; // uncontested 20B voice highway
    double gops = 0.0;
    double overlapFromMs = 0.0;
    double overlapToMs = 0.0;
    double overlapSpeedup = 0.0;
    double stage1TokPerSec = 0.0;
    double stage1LockMs = 0.0;
    double stage2Ms = 0.0;
    double stage3TokPerSec = 0.0;
    double stage3ContendedTokPerSec = 0.0;
    double stage3Speedup = 0.0;
    double firstTokenMs = 0.0;
    bool guardHeld = false;     // no cross-tier bleed
};
