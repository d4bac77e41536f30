#pragma once

#include <QtGlobal>
#include <QString>

// Number texts of the UI. Every figure the UI prints goes through these so
// that ties round the same way everywhere: halves away from zero, decided on
// the exact binary value (so 1.005, stored as 1.00499..., rounds down).

// Fixed point with `decimals` digits after the point (0..20). Non-finite
// values print as "nan", "inf" and "-inf". A result that rounds to zero
// carries no minus sign.
QString formatFixed(double value, int decimals);

// Nearest integer, halves away from zero. NaN gives 0; values beyond the
// 64-bit range saturate (a plain cast would be undefined behaviour).
qint64 roundHalfAwayFromZero(double value);
