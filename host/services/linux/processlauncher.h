#pragma once

#include <QProcess>

#include "../launcher.h"

// QProcess::startDetached: the program runs on by itself, no shell between.
class ProcessLauncher final : public ILauncher
{
public:
    bool StartDetached(const QString &program, const QStringList &arguments, const QString &folder) override
    {
        return QProcess::startDetached(program, arguments, folder);
    }
};
