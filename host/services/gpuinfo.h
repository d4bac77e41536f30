#pragma once

#include <QList>
#include <QtTypes>
#include <QString>

struct DisplayAdapter
{
    QString description;
    // A generic framebuffer that stands for no real adapter (the Linux kin of
    // a basic display driver); never chosen as the graphics name.
    bool basic = false;
    // Dedicated video memory as the driver reports it; 0 when it reports none
    // (integrated graphics, or a driver that does not say).
    qint64 vramBytes = 0;
};

class IGpuInfo
{
public:
    virtual ~IGpuInfo() = default;
    // The machine's display adapters in enumeration order.
    virtual QList<DisplayAdapter> ListDisplayAdapters() const = 0;
};
