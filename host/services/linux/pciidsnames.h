#pragma once

#include <QHash>
#include <QIODevice>
#include <QList>
#include <QString>

// A PCI vendor and device id, as one key.
inline quint32 PciIdKey(quint16 vendor, quint16 device)
{
    return (quint32(vendor) << 16) | device;
}

// "<vendor name> <device name>" for each wanted id (PciIdKey) from a pci.ids
// database, read once from its start: an empty text when the vendor is not
// listed, only the vendor name when the device is not. Every wanted id gets
// an entry.
QHash<quint32, QString> LookupPciNames(QIODevice &pciIds, const QList<quint32> &wanted);

// The same for one id.
QString LookupPciName(QIODevice &pciIds, quint16 vendor, quint16 device);
