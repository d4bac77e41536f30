/*
 * Goes through the text line by line, picks two figures by their prefix and turns each into bytes.
 * An unusable number comes back as -1 and leaves its figure untouched.
 */
#include "meminfoparser.h"

#include <limits>

#include <QList>

namespace
{
    // "Name:   1234 kB" -> bytes, or -1.
    qint64 kilobytesField(const QByteArray &line)
    {
        // "MemTotal:   16 kB" becomes "16" and "kB", hence 16384 bytes.
        const QList<QByteArray> parts = line.mid(line.indexOf(':') + 1).simplified().split(' ');
        if (parts.isEmpty())
            return -1;
        bool ok = false;
        const qint64 value = parts.first().toLongLong(&ok);
        if (!ok || value < 0)
            return -1;
        const bool inKilobytes = parts.size() > 1 && parts[1] == "kB";
        if (!inKilobytes)
            return value;
        // Above 9007199254740991 kB the product would overflow 64 bits.
        if (value > std::numeric_limits<qint64>::max() / 1024)
            return -1;
        return value * 1024;
    }
}

MemoryFigures ParseMeminfo(const QByteArray &text)
{
    MemoryFigures figures;
    for (const QByteArray &line : text.split('\n'))
    {
        qint64 *target = nullptr;
        if (line.startsWith("MemAvailable:"))
            target = &figures.availableBytes;
        else if (line.startsWith("MemTotal:"))
            target = &figures.totalBytes;
        if (!target)
            continue;
        const qint64 bytes = kilobytesField(line);
        if (bytes >= 0)
            *target = bytes;
    }
    return figures;
}
