#pragma once

#include <QtGlobal>

// The download's rate measure: bytes are counted in windows of at least
// 250 ms; each closed window gives its own rate and updates a smoothed rate,
// from which the time left is estimated.
class DownloadRateWindow
{
public:
    struct Sample
    {
        double windowMbPerSec = 0.0; // shown as the rate
        double smoothedMbPerSec = 0.0;
        double secondsLeft = 0.0; // 0 while the smoothed rate is too small to tell
    };

    static constexpr qint64 kWindowMs = 250;

    // An attempt's measure starts from the rate last shown.
    explicit DownloadRateWindow(double smoothedMbPerSec = 0.0)
        : m_smoothed(smoothedMbPerSec)
    {
    }

    // Starts a new window at `nowMs`, with no bytes.
    void restart(qint64 nowMs);
    void addBytes(qint64 bytes) { m_windowBytes += bytes; }
    // Closes the window when at least 250 ms have passed since it began and
    // starts the next one; `bytesLeft` is what the transfer still expects.
    bool closeIfDue(qint64 nowMs, qint64 bytesLeft, Sample &sample);

    double smoothedMbPerSec() const { return m_smoothed; }

private:
    double m_smoothed = 0.0;
    qint64 m_windowStartMs = 0;
    qint64 m_windowBytes = 0;
};
