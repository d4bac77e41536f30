#pragma once

#include <QString>

// The shortest decimal text that reads back as the same double. Integral
// values keep a ".0" (12.0); magnitudes below 1e-6 or from 1e21 on are written
// with an exponent ("1e-7", "1.5e+21"). Non-finite values give "nan", "inf"
// and "-inf".
QString fullValueText(double value);
