/*
 * Real time behind IClock, in whole seconds; callers scale it themselves.
 */
#pragma once

#include "../clock.h"

class SystemClock final : public IClock
{
public:
    qint64 CurrentSecondsSinceEpoch() const override;
};
