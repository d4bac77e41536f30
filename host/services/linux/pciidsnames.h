#pragma once

#include <QIODevice>
#include <QString>

// "<vendor name> <device name>" from a pci.ids database, or an empty text when
// the vendor is not listed; only the vendor name when the device is not.
QString LookupPciName(QIODevice &pciIds, quint16 vendor, quint16 device);
