#include "processlauncher.h"

#include <memory>

#include <QProcess>
#include <QTimer>

bool ProcessLauncher::StartDetached(const QString &program, const QStringList &arguments, const QString &folder)
{
    return QProcess::startDetached(program, arguments, folder);
}

void ProcessLauncher::StartWatched(const QString &program, const QStringList &arguments, const QString &folder,
                                   int settleMs, std::function<void(WatchedStart)> done)
{
    // Whichever comes first answers: a failed start, the end, the limit.
    auto answer = std::make_shared<std::function<void(WatchedStart)>>(std::move(done));
    const auto once = [answer](WatchedStart start) {
        if (auto run = std::exchange(*answer, nullptr))
            run(start);
    };
    // No parent: the process object lives until the program ends, also past
    // the answer; one still alive when the host quits is never destroyed, so
    // the program is not killed with it.
    auto *process = new QProcess;
    process->setProgram(program);
    process->setArguments(arguments);
    if (!folder.isEmpty())
        process->setWorkingDirectory(folder);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::errorOccurred, &m_context, [this, once](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        // Queued: the caller hears of it after the call, as of every outcome.
        QTimer::singleShot(0, &m_context, [once] { once({WatchedStart::Outcome::NotStarted, 0}); });
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            process->deleteLater();
    });
    QObject::connect(process, &QProcess::finished, &m_context, [once](int exitCode, QProcess::ExitStatus status) {
        once({WatchedStart::Outcome::Ended, status == QProcess::NormalExit ? exitCode : -1});
    });
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QTimer::singleShot(settleMs, &m_context, [once] { once({WatchedStart::Outcome::Running, 0}); });
    process->start();
}
