#pragma once

#include <functional>

#include <QString>
#include <QStringList>

// How a watched program fared in its first moments.
struct WatchedStart
{
    enum class Outcome
    {
        NotStarted, // it could not be started at all
        Ended,      // it ended within the settling time, with `exitCode`
        Running,    // it still ran then, and runs on by itself
    };
    Outcome outcome = Outcome::NotStarted;
    int exitCode = 0;
};

// Starts a program on its own, without a shell: the arguments reach it as
// given, nothing is split or expanded.
class ILauncher
{
public:
    virtual ~ILauncher() = default;
    // True when the program was started; an empty folder keeps the host's.
    virtual bool StartDetached(const QString &program, const QStringList &arguments, const QString &folder) = 0;
    // For a program that hands the work on and tells by its exit status
    // whether anything took it (the desktop's opener): starts it, and reports
    // once, on the caller's thread and never inside the call, how it went
    // within `settleMs`.
    virtual void StartWatched(const QString &program, const QStringList &arguments, const QString &folder,
                              int settleMs, std::function<void(WatchedStart)> done) = 0;
};
