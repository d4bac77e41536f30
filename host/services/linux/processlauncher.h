#pragma once

#include <QObject>

#include "../launcher.h"

// QProcess: a detached program runs on by itself, no shell between; a
// watched one is a child of the host until it ends, and is left running (not
// ended) when the host quits first.
class ProcessLauncher final : public ILauncher
{
public:
    bool StartDetached(const QString &program, const QStringList &arguments, const QString &folder) override;
    void StartWatched(const QString &program, const QStringList &arguments, const QString &folder, int settleMs,
                      std::function<void(WatchedStart)> done) override;

private:
    // Context of the answers: a watch still running when the host's services
    // go away answers nobody.
    QObject m_context;
};
