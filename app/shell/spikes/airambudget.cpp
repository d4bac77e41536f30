/*
 * Turns two byte counts and a reserve into a memory budget in GiB.
 */
#include "shell/spikes/airambudget.h"

#include <algorithm>

double aiRamBudgetGb(qint64 totalRamBytes, qint64 availRamBytes, double hostRamReserveGb)
{
    constexpr double gib = 1024.0 * 1024.0 * 1024.0;
    const double total = totalRamBytes < 1 ? 16.0 : double(totalRamBytes) / gib;
    const double available = availRamBytes < 1 ? 8.0 : double(availRamBytes) / gib;
    const double base = std::max(total - hostRamReserveGb, 1.2);
    // With 16 total, 8 available and 4 reserved, base is 12 and the result is min(12, max(10.2,
    // 10.5)) = 10.5.
    return std::min(base, std::max(0.85 * base, available + 2.5));
}
