#pragma once

#include <optional>

#include <QString>

#include "shell/records/stage12telemetry.h"
#include "shell/records/turntext.h"

// One turn of the chat transcript with the figures of the turn that produced
// it. A user turn keeps the defaults.
struct ChatTurnItem
{
    QString role {}; // "user" or "assistant"
    TurnText text {}; // as the transcript shows it
    double tokPerSec = 0.0;
    double odirectMbStreamed = 0.0;
    double odirectMbPerSec = 0.0;
    double moeMmapResidentMb = 0.0;
    double processRssMb = 0.0;
    qint64 generatedTokens = 0;
    double hotCacheHitPct = 0.0;
    double hotCacheUsedMb = 0.0;
    double turnWallSec = 0.0;
    qint64 ch6Status = 0;
    qint64 activeChannels = 1;
    qint64 totalSweeps = 0;
    bool wasBurstMode = false;
    std::optional<Stage12Telemetry> stage12 {}; // not saved
};
