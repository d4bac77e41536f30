#pragma once

#include <QtGlobal>

// The GiB of RAM the models may use: the total less the host's reserve, cut
// back towards the available RAM but never below 85 % of that base. Missing
// figures (below 1 byte) count as 16 GiB total and 8 GiB available.
double aiRamBudgetGb(qint64 totalRamBytes, qint64 availRamBytes, double hostRamReserveGb);
