#pragma once

#include <QList>
#include <QString>

#include "devicehandlers.h"

using DeviceMethodSlot = void (DeviceHandlers::*)(const DeviceArguments &, DeviceHandlers::Result);

struct DeviceMethod
{
    QString name;
    DeviceMethodSlot slot;
};

// The served methods in the order their names are compared; the statistics
// answer under the two run-time aliases first, then under readSystemStats.
QList<DeviceMethod> BuildDeviceMethodTable(const QString &statsAlias, const QString &statsShortAlias);
