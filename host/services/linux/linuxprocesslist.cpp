/*
 * Tells whether a process with one of the given names is running, by walking the numbered folders
 * under the proc root. It stops at the first match and ignores letter case. A process that ends
 * during the scan reads as empty and matches nothing.
 */
#include "linuxprocesslist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace
{
    QByteArray readHead(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.read(4096);
    }
}

LinuxProcessList::LinuxProcessList(const QString &procRoot)
    : m_procRoot(procRoot)
{
}

bool LinuxProcessList::IsAnyProcessRunning(const QStringList &executableNames) const
{
    const auto named = [&executableNames](const QString &name) {
        return !name.isEmpty() && executableNames.contains(name, Qt::CaseInsensitive);
    };
    const QDir proc(m_procRoot);
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries)
    {
        bool numeric = false;
        // Process folders are named by their id; others, such as sys or net, are skipped.
        entry.toULongLong(&numeric);
        if (!numeric)
            continue;
        const QString comm = QString::fromUtf8(readHead(proc.filePath(entry + QStringLiteral("/comm")))).trimmed();
        // A long name fails here: gnome-terminal-server appears as "gnome-terminal-", so the
        // command line is tried next.
        if (named(comm))
            return true;
        const QByteArray cmdline = readHead(proc.filePath(entry + QStringLiteral("/cmdline")));
        // Arguments are separated by NUL bytes. Kernel threads have an empty command line.
        const QString firstWord = QString::fromLocal8Bit(cmdline.left(cmdline.indexOf('\0') < 0 ? cmdline.size() : cmdline.indexOf('\0')));
        if (!firstWord.isEmpty() && named(QFileInfo(firstWord).fileName()))
            return true;
    }
    return false;
}
