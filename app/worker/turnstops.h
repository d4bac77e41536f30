#pragma once

#include <deque>
#include <mutex>

#include <QString>

// Which turn a stop is for, shared by the UI thread's controller and the
// worker. The engine has one stop flag for whatever runs, so a stop must only
// reach it while the turn it names is running: a stop for a turn that has not
// begun keeps it from running, one for a turn that ended is dropped.
//
// Turns are named by key: chatTurn(tag) for a chat turn sent with that tag,
// apiTurn(requestId) for an API completion.
class TurnStops
{
public:
    static QString chatTurn(qint64 turnTag);
    static QString apiTurn(const QString &requestId);

    // Any thread. Records the stop; true when that turn is running now (the
    // caller then raises the engine's flag).
    bool stop(const QString &turn);
    // Worker: false when the turn was stopped before it began; otherwise it
    // is the running turn until end().
    bool begin(const QString &turn);
    void end(const QString &turn);

    bool isRunning(const QString &turn) const;
    bool isStopped(const QString &turn) const;

    // Stops of turns that never begin are forgotten beyond this many.
    static constexpr std::size_t RememberedStops = 64;

private:
    mutable std::mutex m_mutex;
    QString m_running;
    std::deque<QString> m_stopped;
};
