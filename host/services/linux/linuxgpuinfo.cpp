/*
 * Lists the graphics cards with a readable name, a basic flag and their video memory. The listing
 * runs in two passes: the first gathers driver and PCI ids for each card, then LearnPciNames
 * resolves the new ids together, and the second builds the adapters from the best name available.
 * Names are kept in m_pciNames across calls, misses included, so a repeated listing need not open
 * the database again. That cache is changed from const methods without a lock.
 */
#include "linuxgpuinfo.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "basicdisplaydrivers.h"
#include "pciidsnames.h"

namespace
{
    QByteArray readSmallFile(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.read(4096).trimmed();
    }

    std::optional<quint16> readPciId(const QString &path)
    {
        bool ok = false;
        // Base 16 accepts the 0x prefix sysfs writes: "0x10de" gives 0x10de. A missing file reads
        // as empty text, fails the conversion and yields no id.
        const uint value = QString::fromLatin1(readSmallFile(path)).toUInt(&ok, 16);
        if (!ok || value > 0xFFFF)
            return std::nullopt;
        return static_cast<quint16>(value);
    }

    bool isBasicDriver(const QString &driver)
    {
        return std::any_of(BasicDisplayDrivers.cbegin(), BasicDisplayDrivers.cend(),
                           [&driver](const char *name) { return driver == QLatin1String(name); });
    }
}

LinuxGpuInfo::LinuxGpuInfo()
    : LinuxGpuInfo(Paths {})
{
}

LinuxGpuInfo::LinuxGpuInfo(const Paths &paths)
    : m_paths(paths)
{
}

QList<DisplayAdapter> LinuxGpuInfo::ListDisplayAdapters() const
{
    // The anchors keep out connectors such as card0-HDMI-A-1 and render nodes such as renderD128,
    // which sit in the same folder.
    static const QRegularExpression cardName(QStringLiteral("^card(\\d+)$"));
    QList<std::pair<int, QString>> cards;
    const QStringList entries = QDir(m_paths.drmClass).entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries)
    {
        const QRegularExpressionMatch match = cardName.match(entry);
        if (match.hasMatch())
            cards.append({match.captured(1).toInt(), entry});
    }
    // Sorted by number, since by name card10 would come before card2.
    std::sort(cards.begin(), cards.end());

    struct Card
    {
        QString devicePath;
        QString driver;
        std::optional<quint16> vendor;
        std::optional<quint16> device;
    };
    QList<Card> found;
    QList<quint32> ids;
    for (const auto &[index, card] : cards)
    {
        Q_UNUSED(index);
        Card c;
        c.devicePath = m_paths.drmClass + QLatin1Char('/') + card + QStringLiteral("/device");
        // The driver entry is a link whose target ends in the driver's name. With no driver bound,
        // the name stays empty.
        c.driver = QFileInfo(QFileInfo(c.devicePath + QStringLiteral("/driver")).symLinkTarget()).fileName();
        c.vendor = readPciId(c.devicePath + QStringLiteral("/vendor"));
        c.device = readPciId(c.devicePath + QStringLiteral("/device"));
        if (c.vendor && c.device)
            ids.append(PciIdKey(*c.vendor, *c.device));
        found.append(c);
    }
    // Has to run before the second pass, which only reads the cache.
    LearnPciNames(ids);

    QList<DisplayAdapter> adapters;
    for (const auto &[devicePath, driver, vendor, device] : found)
    {
        DisplayAdapter adapter;
        adapter.basic = isBasicDriver(driver);
        // The device link resolves to a folder named after the PCI address, such as 0000:01:00.0,
        // and the driver's own folders use the same name.
        if (driver == QLatin1String("nvidia"))
            adapter.description = NameFromNvidiaDriver(QFileInfo(devicePath).canonicalFilePath().section(QLatin1Char('/'), -1));
        // Each step runs only while the description is still empty. An id the database lacks is
        // cached as an empty name and so falls through to the next one.
        if (adapter.description.isEmpty() && vendor && device)
            adapter.description = m_pciNames.value(PciIdKey(*vendor, *device));
        // Padded to four hex digits: vendor 0x1002 and device 0x73bf with amdgpu give "PCI
        // 1002:73bf (amdgpu)".
        if (adapter.description.isEmpty() && vendor && device)
            adapter.description = QStringLiteral("PCI %1:%2 (%3)")
                                      .arg(*vendor, 4, 16, QLatin1Char('0'))
                                      .arg(*device, 4, 16, QLatin1Char('0'))
                                      .arg(driver);
        if (adapter.description.isEmpty())
            adapter.description = driver;
        // amdgpu says how much dedicated memory the card has; others do not.
        bool known = false;
        const qint64 vram = QString::fromLatin1(readSmallFile(devicePath + QStringLiteral("/mem_info_vram_total"))).toLongLong(&known);
        // 0 stands for unknown: the file is missing, is not a number, or reports nothing.
        adapter.vramBytes = known && vram > 0 ? vram : 0;
        adapters.append(adapter);
    }
    return adapters;
}

QString LinuxGpuInfo::NameFromNvidiaDriver(const QString &pciAddress) const
{
    const QByteArray info = readSmallFile(m_paths.nvidiaGpus + QLatin1Char('/') + pciAddress + QStringLiteral("/information"));
    for (const QByteArray &line : info.split('\n'))
    {
        if (line.startsWith("Model:"))
            return QString::fromUtf8(line.mid(6).trimmed());
    }
    return {};
}

void LinuxGpuInfo::LearnPciNames(const QList<quint32> &ids) const
{
    QList<quint32> unknown;
    for (const quint32 id : ids)
    {
        // Two identical cards share one id, which is looked up once.
        if (!m_pciNames.contains(id) && !unknown.contains(id))
            unknown.append(id);
    }
    if (unknown.isEmpty())
        return;
    for (const QString &path : m_paths.pciIds)
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
        {
            // The result has an entry for each id asked for, empty if unnamed, so misses are
            // remembered too. Only the first database that opens is consulted.
            m_pciNames.insert(LookupPciNames(file, unknown));
            return;
        }
    }
    // No database at all: remembered as unnamed, so it is not searched for again.
    for (const quint32 id : unknown)
        m_pciNames.insert(id, QString());
}
