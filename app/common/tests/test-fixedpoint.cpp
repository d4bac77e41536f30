/*
 * Checks decimal rounding in two forms: a table of value, decimals and expected text drives
 * formatFixed, and direct calls cover its texts for NaN and infinity and the integer rounding of
 * roundHalfAwayFromZero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/fixedpoint.h"

namespace
{
    struct FixedCase
    {
        double value;
        int decimals;
        const char *expected;
    };

    // Exact binary ties round away from zero; values that only look like ties
    // (1.005 is stored just below) go the way their exact value says.
    const FixedCase kFixedCases[] = {
        {0.125, 2, "0.13"},
        {-0.125, 2, "-0.13"},
        {2.5, 0, "3"},
        {-2.5, 0, "-3"},
        {0.5, 0, "1"},
        {1.5, 0, "2"},
        {1.005, 2, "1.00"},
        {9.995, 2, "9.99"},
        {99.95, 1, "100.0"},
        {999.96, 1, "1000.0"},
        {0.0, 1, "0.0"},
        {-0.04, 1, "0.0"},
        {1234.4, 1, "1234.4"},
        {3.0, 2, "3.00"},
        {1e21, 0, "1000000000000000000000"},
        {5e-324, 3, "0.000"},
    };
}

TEST(FixedPoint, RoundsExactHalvesAwayFromZero)
{
    // The row -0.04 at one decimal expects "0.0": a negative value that rounds to zero shows no
    // minus sign. 99.95 at one decimal expects "100.0", as its stored value lies just above the
    // tie and the carry adds a digit.
    for (const auto &c : kFixedCases)
        EXPECT_EQ(formatFixed(c.value, c.decimals).toStdString(), c.expected) << c.value << " @" << c.decimals;
}

TEST(FixedPoint, NonFiniteValuesHaveFixedTexts)
{
    EXPECT_EQ(formatFixed(std::nan(""), 1), QStringLiteral("nan"));
    EXPECT_EQ(formatFixed(-std::numeric_limits<double>::infinity(), 1), QStringLiteral("-inf"));
}

TEST(FixedPoint, IntegerRoundingSaturatesAndIgnoresNan)
{
    EXPECT_EQ(roundHalfAwayFromZero(2.5), 3);
    EXPECT_EQ(roundHalfAwayFromZero(-2.5), -3);
    EXPECT_EQ(roundHalfAwayFromZero(2.4999), 2);
    EXPECT_EQ(roundHalfAwayFromZero(std::nan("")), 0);
    // 1e30 is far beyond the qint64 limit of about 9.2e18, where a plain cast is undefined
    // behaviour, so the nearer limit is expected.
    EXPECT_EQ(roundHalfAwayFromZero(1e30), std::numeric_limits<qint64>::max());
    EXPECT_EQ(roundHalfAwayFromZero(-1e30), std::numeric_limits<qint64>::min());
}
