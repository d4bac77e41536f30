#pragma once

#include <QList>
#include <QString>

struct DisplayAdapter
{
    QString description;
    // A generic framebuffer that stands for no real adapter (the Linux kin of
    // a basic display driver); never chosen as the graphics name.
    bool basic = false;
};

class IGpuInfo
{
public:
    virtual ~IGpuInfo() = default;
    // The machine's display adapters in enumeration order.
    virtual QList<DisplayAdapter> ListDisplayAdapters() const = 0;
};
