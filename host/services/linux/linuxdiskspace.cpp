/*
 * Reports the free and total bytes of the file system that holds a path, or default figures if
 * statvfs fails.
 */
#include "linuxdiskspace.h"

#include <sys/statvfs.h>

#include <QFile>

DiskFigures LinuxDiskSpace::QueryDiskSpace(const QString &path) const
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    DiskFigures figures;
    // Block counts are in units of f_frsize, not f_bsize.
    figures.freeBytes = static_cast<qint64>(info.f_bavail) * static_cast<qint64>(info.f_frsize);
    figures.totalBytes = static_cast<qint64>(info.f_blocks) * static_cast<qint64>(info.f_frsize);
    return figures;
}
