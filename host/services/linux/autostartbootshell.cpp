/*
 * Manages a per-user desktop autostart entry that launches the host at login. Checking and writing
 * both build the Exec line with DesktopEntryExecLine, so an entry written here later compares
 * equal byte for byte. Enabling creates the folder and replaces the whole entry, and disabling
 * deletes it. Nothing is cached: each check reads the file again, so a change made by the user or
 * the desktop counts at once.
 */
#include "autostartbootshell.h"

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "../sandboxfiles.h"

namespace
{
    constexpr char EntryFileName[] = "/autostart/corvane_os.desktop";
    constexpr char EntryGroup[] = "[Desktop Entry]";

    QString DefaultEntryPath()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1String(EntryFileName);
    }

    QByteArray EntryText(const QString &execLine)
    {
        return QByteArray(EntryGroup) + "\n"
               "Type=Application\n"
               "Name=CorvaneOS\n"
               "Comment=Starts CorvaneOS when you log in\n"
               + execLine.toUtf8() + "\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n";
    }

    // The Exec line of the entry's main group, as written.
    QString ReadExecLine(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // Other groups, such as desktop actions, may carry their own Exec line; only one inside
        // the main group counts, and the first one found wins.
        bool inEntryGroup = false;
        while (!file.atEnd())
        {
            QByteArray text = file.readLine();
            if (text.endsWith('\n'))
                text.chop(1);
            if (text.startsWith('['))
                inEntryGroup = text == EntryGroup;
            else if (inEntryGroup && text.startsWith("Exec="))
                return QString::fromUtf8(text);
        }
        return {};
    }
}

QString DesktopEntryExecLine(const QString &program)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program)
    {
        // A line break in the path would end the Exec line and start another key, so control
        // characters give an empty result, which both callers treat as failure.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return {};
        // With the escape below, /opt/a$b becomes "/opt/a\$b" here and "/opt/a\\$b" once
        // backslashes are doubled. A backslash in the path itself ends up as four.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // The string escape applies on top of the quoting; % would start a field code.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QStringLiteral("Exec=") + quoted;
}

AutostartBootShell::AutostartBootShell(const QString &hostExecutablePath, const QString &entryPath)
    : m_hostExecutablePath(hostExecutablePath)
    , m_entryPath(entryPath.isEmpty() ? DefaultEntryPath() : entryPath)
{
}

bool AutostartBootShell::IsHostBootShell() const
{
    // An empty line must not count as a match, because ReadExecLine also returns an empty string
    // when the file is missing. An empty host path needs its own test, as it would still yield
    // Exec="".
    const QString expected = DesktopEntryExecLine(m_hostExecutablePath);
    return !m_hostExecutablePath.isEmpty() && !expected.isEmpty() && ReadExecLine(m_entryPath) == expected;
}

bool AutostartBootShell::SetHostBootShell(bool enable)
{
    if (!enable)
        // No entry to remove is the state asked for.
        return RemovePlainFile(m_entryPath) || errno == ENOENT;

    const QString execLine = DesktopEntryExecLine(m_hostExecutablePath);
    if (m_hostExecutablePath.isEmpty() || execLine.isEmpty())
        return false;
    // A fresh account may have no autostart folder yet; mkpath also succeeds when the folder is
    // already there.
    if (!QDir().mkpath(QFileInfo(m_entryPath).path()))
        return false;
    return WriteFileAtomically(m_entryPath, EntryText(execLine));
}
