#include "linuxmemoryinfo.h"

#include <QFile>

#include "../meminfoparser.h"

LinuxMemoryInfo::LinuxMemoryInfo(const QString &meminfoPath)
    : m_path(meminfoPath)
{
}

MemoryFigures LinuxMemoryInfo::ReadMemory() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // /proc files report size 0, so read to the end rather than by size.
    return ParseMeminfo(file.readAll());
}
