#pragma once

#include <QString>

// Time left as "mm:ss" below an hour, else "h:mm:ss" (at most "99:59:59").
// Zero, negative, infinite and not-a-number values give "00:00".
QString formatEtaSeconds(double seconds);
