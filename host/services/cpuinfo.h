#pragma once

#include <QByteArray>

class ICpuInfo
{
public:
    virtual ~ICpuInfo() = default;
    // The processor's brand text as the hardware reports it (may be empty or
    // padded with blanks); ReadCpuBrand tidies it.
    virtual QByteArray ReadRawBrand() const = 0;
    virtual int LogicalProcessorCount() const = 0;
};
