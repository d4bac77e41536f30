#include "hub/download/ratewindow.h"

#include <algorithm>

namespace
{
    constexpr double kMiB = 1048576.0;
    // Below this rate the smoothed value is not trusted: it is replaced, and
    // no time left is estimated from it.
    constexpr double kMinTrustedMbPerSec = 0.05;
    constexpr double kKeep = 0.65;
    constexpr double kTake = 0.35;
}

void DownloadRateWindow::restart(qint64 nowMs)
{
    m_windowStartMs = nowMs;
    m_windowBytes = 0;
}

bool DownloadRateWindow::closeIfDue(qint64 nowMs, qint64 bytesLeft, Sample &sample)
{
    const qint64 elapsedMs = nowMs - m_windowStartMs;
    if (elapsedMs < kWindowMs)
        return false;
    const double windowRate = m_windowBytes / kMiB / (elapsedMs / 1000.0);
    m_smoothed = m_smoothed > kMinTrustedMbPerSec ? kKeep * m_smoothed + kTake * windowRate : windowRate;
    const double mbLeft = std::max<qint64>(0, bytesLeft) / kMiB;
    sample.windowMbPerSec = windowRate;
    sample.smoothedMbPerSec = m_smoothed;
    sample.secondsLeft = m_smoothed > kMinTrustedMbPerSec ? mbLeft / m_smoothed : 0.0;
    restart(nowMs);
    return true;
}
