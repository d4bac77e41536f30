#pragma once

#include <QtGlobal>

// How statistics slots become reply values: counts are rounded to the nearest
// integer with halves away from zero, flags read true from 0.5 on.
namespace ReplyNumbers
{
    // Saturates at the qint64 range; NaN gives 0 (a plain llround would be
    // undefined for both).
    qint64 roundHalfAway(double value);
    bool isFlag(double value);
}
