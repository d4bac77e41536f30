#pragma once

#include <optional>

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QPointer>
#include <QProcess>

#include "../keepawake.h"

// Keep-awake on a freedesktop session: logind's "sleep:idle" inhibitor,
// held as the file descriptor logind hands out (closing it withdraws the
// request, and the system does so itself if the host dies), plus the screen
// saver's inhibition for the display. Without logind on the system bus,
// systemd-inhibit holds the lock around a `tail --pid=<host>` that ends with
// the host. Without a system bus, nothing is held.
//
// Every D-Bus call is asynchronous: the UI waits for this reply before each
// turn, so the GUI thread never blocks on a bus. A reply that arrives after
// the request was withdrawn is let go at once.
class DbusKeepAwake final : public QObject, public IKeepAwake
{
    Q_OBJECT

public:
    // The user's system and session buses, connected on first use.
    DbusKeepAwake();
    // Given buses (tests run both on a private bus) and fallback program.
    DbusKeepAwake(const QDBusConnection &system, const QDBusConnection &session,
                  QString inhibitProgram = QStringLiteral("systemd-inhibit"));
    ~DbusKeepAwake() override;

    void SetKeepAwake(bool active) override;

    // What is held now, for tests.
    bool HoldsSleepLock() const { return m_sleepLock.isValid() || m_inhibitProcess; }
    bool HoldsDisplayLock() const { return m_screenSaverCookie.has_value(); }

private:
    void ConnectBuses();
    void Acquire();
    void Release();
    void StartInhibitProcess();

    std::optional<QDBusConnection> m_system;
    std::optional<QDBusConnection> m_session;
    QString m_inhibitProgram;
    bool m_active = false;
    // Counts requests, so a late reply to an earlier one can be told apart.
    quint64 m_request = 0;
    QDBusUnixFileDescriptor m_sleepLock;
    std::optional<uint> m_screenSaverCookie;
    QPointer<QProcess> m_inhibitProcess;
};
