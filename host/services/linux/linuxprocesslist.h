#pragma once

#include <QString>

#include "../processlist.h"

// Scans /proc: a process matches by its command name (comm, which the kernel
// cuts to 15 bytes) or by the file name of its first command-line word.
class LinuxProcessList final : public IProcessList
{
public:
    explicit LinuxProcessList(const QString &procRoot = QStringLiteral("/proc"));
    bool IsAnyProcessRunning(const QStringList &executableNames) const override;

private:
    QString m_procRoot;
};
