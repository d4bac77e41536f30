/*
 * Pins down the time-left text and the rate arithmetic shown during a download. The window is fed
 * bytes and clock values by hand, so the rates are exact and no test waits. A window is restarted
 * at a time, given bytes, then asked to close.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "hub/download/etatext.h"
#include "hub/download/ratewindow.h"

TEST(FormatEtaSeconds, Table)
{
    // Rounding comes before the split into fields: 59.5 becomes 60 and so "01:00", and 3599.5
    // moves on to the form with hours. Huge values stop at 99:59:59.
    const struct
    {
        double seconds;
        const char *text;
    } rows[] = {
        {0.0, "00:00"},
        {59.4, "00:59"},
        {59.5, "01:00"},
        {425.0, "07:05"},
        {3599.0, "59:59"},
        {3599.5, "1:00:00"},
        {3600.0, "1:00:00"},
        {1e9, "99:59:59"},
        {-1.0, "00:00"},
        {std::numeric_limits<double>::infinity(), "00:00"},
        {std::nan(""), "00:00"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(formatEtaSeconds(row.seconds).toStdString(), row.text) << row.seconds;
}

TEST(DownloadRateWindow, FirstWindowTakesItsRateThenSmooths)
{
    DownloadRateWindow window(0.0);
    window.restart(0);
    window.addBytes(1 << 20);
    DownloadRateWindow::Sample sample;
    EXPECT_FALSE(window.closeIfDue(249, 0, sample)); // not yet 250 ms
    // The refused close at 249 ms lost nothing: 1 MiB over the full 500 ms is 2 MiB/s, and 10 MiB
    // left takes 5 s.
    ASSERT_TRUE(window.closeIfDue(500, 10 << 20, sample));
    EXPECT_DOUBLE_EQ(sample.windowMbPerSec, 2.0);
    EXPECT_DOUBLE_EQ(sample.smoothedMbPerSec, 2.0); // nothing to smooth with yet
    EXPECT_DOUBLE_EQ(sample.secondsLeft, 5.0);

    window.addBytes(1 << 20);
    ASSERT_TRUE(window.closeIfDue(750, 0, sample)); // 4 MiB/s
    EXPECT_DOUBLE_EQ(sample.windowMbPerSec, 4.0);
    // 1.3 + 1.4 = 2.7: the earlier rate keeps the larger weight.
    EXPECT_DOUBLE_EQ(sample.smoothedMbPerSec, 0.65 * 2.0 + 0.35 * 4.0);
    EXPECT_DOUBLE_EQ(sample.secondsLeft, 0.0);
}

TEST(DownloadRateWindow, AttemptStartsFromTheShownRate)
{
    DownloadRateWindow window(3.0);
    window.restart(1000);
    window.addBytes(1 << 19);
    DownloadRateWindow::Sample sample;
    ASSERT_TRUE(window.closeIfDue(1500, -5, sample)); // 1 MiB/s; a negative remainder counts as 0
    // 1.95 + 0.35 = 2.3, with the constructor's 3.0 standing in for an earlier window.
    EXPECT_DOUBLE_EQ(sample.smoothedMbPerSec, 0.65 * 3.0 + 0.35 * 1.0);
    EXPECT_DOUBLE_EQ(sample.secondsLeft, 0.0);
}
