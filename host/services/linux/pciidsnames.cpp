/*
 * Finds display names for PCI ids in one forward pass over a pci.ids text. Device lines do not
 * repeat their vendor, so the loop carries the current vendor along and combines it with each
 * device id to form the key. It stops early once each wanted id has its device name.
 */
#include "pciidsnames.h"

#include <optional>

#include <QByteArray>

namespace
{
    std::optional<quint16> hexId(const QByteArray &text)
    {
        bool ok = false;
        const uint value = text.toUInt(&ok, 16);
        if (!ok || text.size() != 4)
            return std::nullopt;
        return static_cast<quint16>(value);
    }
}

QHash<quint32, QString> LookupPciNames(QIODevice &pciIds, const QList<quint32> &wanted)
{
    QHash<quint32, QString> names;
    // Presetting the keys puts each wanted id in the result, found or not, and merges duplicates
    // before they are counted.
    for (const quint32 key : wanted)
        names.insert(key, QString());

    // Vendor lines start in column 0 ("10de  NVIDIA Corporation"), their
    // devices follow indented by one tab ("\t2206  GA102 [...]"); deeper
    // lines (subsystems) and comments are passed over.
    std::optional<quint16> vendor;
    QString vendorName;
    qsizetype left = names.size();
    while (left > 0 && !pciIds.atEnd())
    {
        QByteArray line = pciIds.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith('#') || line.startsWith("\t\t"))
            continue;
        if (!line.startsWith('\t'))
        {
            // Lines of other sections fail here: "C 03  Display controller" starts with "C 03",
            // which is not a hex id. Clearing the vendor also makes the loop skip the indented
            // lines below it.
            vendor = hexId(line.left(4));
            if (!vendor || line.mid(4, 2) != "  ")
            {
                vendor.reset();
                continue;
            }
            vendorName = QString::fromUtf8(line.mid(6).trimmed());
            // Ids whose device is not listed keep the vendor's name.
            for (auto it = names.begin(); it != names.end(); ++it)
            {
                // The upper 16 bits of a key hold the vendor id. This is only a provisional name,
                // so it does not lower the count.
                if ((it.key() >> 16) == *vendor && it.value().isEmpty())
                    it.value() = vendorName;
            }
            continue;
        }
        // After the tab come four digits and two blanks, so the name starts at column 7.
        if (!vendor || line.mid(5, 2) != "  ")
            continue;
        const std::optional<quint16> device = hexId(line.mid(1, 4));
        if (!device)
            continue;
        const auto it = names.find(PciIdKey(*vendor, *device));
        if (it != names.end())
        {
            // Replaces the provisional name: 10de with 2206 becomes "NVIDIA Corporation GA102
            // [...]".
            it.value() = vendorName + QLatin1Char(' ') + QString::fromUtf8(line.mid(7).trimmed());
            --left;
        }
    }
    return names;
}

QString LookupPciName(QIODevice &pciIds, quint16 vendor, quint16 device)
{
    return LookupPciNames(pciIds, {PciIdKey(vendor, device)}).value(PciIdKey(vendor, device));
}
