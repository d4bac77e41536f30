#include "pciidsnames.h"

#include <QByteArray>

namespace
{
    QByteArray hex4(quint16 value)
    {
        return QByteArray::number(value, 16).rightJustified(4, '0');
    }
}

QString LookupPciName(QIODevice &pciIds, quint16 vendor, quint16 device)
{
    // Vendor lines start in column 0 ("10de  NVIDIA Corporation"), their
    // devices follow indented by one tab ("\t2206  GA102 [...]").
    const QByteArray vendorKey = hex4(vendor) + "  ";
    const QByteArray deviceKey = '\t' + hex4(device) + "  ";
    QString vendorName;
    while (!pciIds.atEnd())
    {
        QByteArray line = pciIds.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (vendorName.isEmpty())
        {
            if (line.startsWith(vendorKey))
                vendorName = QString::fromUtf8(line.mid(vendorKey.size()).trimmed());
            continue;
        }
        if (!line.startsWith('\t') && !line.startsWith('#') && !line.isEmpty())
            break;   // the next vendor: the device is not listed
        if (line.startsWith(deviceKey))
            return vendorName + QLatin1Char(' ') + QString::fromUtf8(line.mid(deviceKey.size()).trimmed());
    }
    return vendorName;
}
