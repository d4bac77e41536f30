#pragma once

#include <array>

#include <QString>

// One tick of the live heartbeat: the engine's live statistics (8 doubles)
// read as the status line and the live figures show them.
struct HeartbeatReading
{
    qint64 phase = 0;    // 1 prefill, 2 decode, else scanning
    qint64 tokens = 0;   // produced so far in the turn
    qint64 sweeps = 0;   // main-model decode passes so far
    qint64 branches = 0; // 6 for the six-branch center-tap run
    double seconds = 0.0;
    double streamedMb = 0.0;
    double mbPerSec = 0.0;
    double rssMb = 0.0;

    static HeartbeatReading fromStats(const std::array<double, 8> &stats);

    // Tokens per second, 0 until more than 0.2 s have passed.
    double rate() const;
    QString statusLine() const;
    // The spool file holds the growing answer of a burst in its decode phase
    // (the center-tap run writes none).
    bool wantsSpoolRead() const;
};
