#pragma once

#include <QtTypes>

struct MemoryFigures
{
    qint64 availableBytes = 0;
    qint64 totalBytes = 0;
};

// Physical memory of the machine; zeros when it cannot be read.
class IMemoryInfo
{
public:
    virtual ~IMemoryInfo() = default;
    virtual MemoryFigures ReadMemory() const = 0;
};
