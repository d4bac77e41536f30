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
    static const QRegularExpression cardName(QStringLiteral("^card(\\d+)$"));
    QList<std::pair<int, QString>> cards;
    const QStringList entries = QDir(m_paths.drmClass).entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries)
    {
        const QRegularExpressionMatch match = cardName.match(entry);
        if (match.hasMatch())
            cards.append({match.captured(1).toInt(), entry});
    }
    std::sort(cards.begin(), cards.end());

    QList<DisplayAdapter> adapters;
    for (const auto &[index, card] : cards)
    {
        Q_UNUSED(index);
        const QString devicePath = m_paths.drmClass + QLatin1Char('/') + card + QStringLiteral("/device");
        const QString driver = QFileInfo(QFileInfo(devicePath + QStringLiteral("/driver")).symLinkTarget()).fileName();
        const std::optional<quint16> vendor = readPciId(devicePath + QStringLiteral("/vendor"));
        const std::optional<quint16> device = readPciId(devicePath + QStringLiteral("/device"));

        DisplayAdapter adapter;
        adapter.basic = isBasicDriver(driver);
        if (driver == QLatin1String("nvidia"))
            adapter.description = NameFromNvidiaDriver(QFileInfo(devicePath).canonicalFilePath().section(QLatin1Char('/'), -1));
        if (adapter.description.isEmpty() && vendor && device)
            adapter.description = NameFromPciIds(*vendor, *device);
        if (adapter.description.isEmpty() && vendor && device)
            adapter.description = QStringLiteral("PCI %1:%2 (%3)")
                                      .arg(*vendor, 4, 16, QLatin1Char('0'))
                                      .arg(*device, 4, 16, QLatin1Char('0'))
                                      .arg(driver);
        if (adapter.description.isEmpty())
            adapter.description = driver;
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

QString LinuxGpuInfo::NameFromPciIds(quint16 vendor, quint16 device) const
{
    for (const QString &path : m_paths.pciIds)
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            return LookupPciName(file, vendor, device);
    }
    return {};
}
