/*
 * Supplies the time in whole seconds through a replaceable interface.
 */
#pragma once

#include <QtTypes>

class IClock
{
public:
    virtual ~IClock() = default;
    virtual qint64 CurrentSecondsSinceEpoch() const = 0;
};
