/*
 * Reads the wall clock, which jumps when the system time is set.
 */
#include "systemclock.h"

#include <QDateTime>

qint64 SystemClock::CurrentSecondsSinceEpoch() const
{
    return QDateTime::currentSecsSinceEpoch();
}
