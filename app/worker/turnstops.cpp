/*
 * Matches stops to turns by comparing string keys under one mutex. stop() queues a key and reports
 * whether it is the running one, begin() refuses a queued key or makes it the running one, and
 * end() clears both traces.
 */
#include "turnstops.h"

#include <algorithm>

QString TurnStops::chatTurn(const qint64 turnTag)
{
    return QStringLiteral("chat:") + QString::number(turnTag);
}

QString TurnStops::apiTurn(const QString &requestId)
{
    return QStringLiteral("api:") + requestId;
}

bool TurnStops::stop(const QString &turn)
{
    const std::lock_guard lock(m_mutex);
    // Untagged chat turns share one name, so a stop for one is only ever
    // for the one running now.
    const bool untagged = turn == chatTurn(0);
    // A remembered "chat:0" would make begin() refuse the next untagged turn. A repeated stop
    // takes no second place, so it cannot push out older keys.
    if (!untagged && (std::find(m_stopped.cbegin(), m_stopped.cend(), turn) == m_stopped.cend()))
    {
        m_stopped.push_back(turn);
        if (m_stopped.size() > RememberedStops)
            m_stopped.pop_front();
    }
    return !m_running.isEmpty() && (m_running == turn);
}

bool TurnStops::begin(const QString &turn)
{
    const std::lock_guard lock(m_mutex);
    // The key stays queued after a refusal; end() is what removes it.
    if (std::find(m_stopped.cbegin(), m_stopped.cend(), turn) != m_stopped.cend())
        return false;
    m_running = turn;
    return true;
}

void TurnStops::end(const QString &turn)
{
    const std::lock_guard lock(m_mutex);
    if (m_running == turn)
        m_running.clear();
    // Each turn runs once: its stop is used up.
    m_stopped.erase(std::remove(m_stopped.begin(), m_stopped.end(), turn), m_stopped.end());
}

bool TurnStops::isRunning(const QString &turn) const
{
    const std::lock_guard lock(m_mutex);
    return !m_running.isEmpty() && (m_running == turn);
}

bool TurnStops::isStopped(const QString &turn) const
{
    const std::lock_guard lock(m_mutex);
    return std::find(m_stopped.cbegin(), m_stopped.cend(), turn) != m_stopped.cend();
}
