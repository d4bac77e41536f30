/*
 * Holds two independent locks while the host is busy: one against sleep on the system bus and one
 * against display blanking on the session bus. SetKeepAwake numbers each change and then acquires
 * or releases; the replies arrive later through the event loop and are compared with that number
 * before anything is stored. If logind refuses, a child process takes over the sleep lock. The
 * state has no mutex, so calls and replies belong on this object's thread.
 */
#include "dbuskeepawake.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace
{
    constexpr char Who[] = "CorvaneOS";
    constexpr char Why[] = "Working on an answer";

    QDBusMessage LogindInhibit()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        // Both sleep and idle are covered, and "block" holds them off for as long as the
        // descriptor is open, where "delay" would only postpone sleep briefly.
        call << QStringLiteral("sleep:idle") << QString::fromLatin1(Who) << QString::fromLatin1(Why)
             << QStringLiteral("block");
        return call;
    }

    QDBusMessage ScreenSaverCall(const QString &method)
    {
        return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                              QStringLiteral("/org/freedesktop/ScreenSaver"),
                                              QStringLiteral("org.freedesktop.ScreenSaver"), method);
    }

    void UninhibitScreenSaver(QDBusConnection &bus, uint cookie)
    {
        QDBusMessage call = ScreenSaverCall(QStringLiteral("UnInhibit"));
        call << cookie;
        // Sent without waiting for a reply, so a failed release goes unnoticed but the caller is
        // never held up.
        bus.call(call, QDBus::NoBlock);
    }
}

DbusKeepAwake::DbusKeepAwake() = default;

DbusKeepAwake::DbusKeepAwake(const QDBusConnection &system, const QDBusConnection &session, QString inhibitProgram)
    : m_system(system)
    , m_session(session)
    , m_inhibitProgram(std::move(inhibitProgram))
{
}

// The descriptor closes with its member; the screen saver forgets the
// inhibition of a client that leaves the bus.
DbusKeepAwake::~DbusKeepAwake()
{
    Release();
    // Release only asks the current helper to end, and helpers from earlier requests may still be
    // waiting to be reaped. All are children of this object, so this loop finds them too and waits
    // up to a second for each, before QObject would destroy them while still running.
    for (QProcess *process : findChildren<QProcess *>())
    {
        process->kill();
        process->waitForFinished(1000);
    }
}

void DbusKeepAwake::SetKeepAwake(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    // Raised before Acquire, which captures it. On, off, on gives requests 1, 2 and 3: a reply to
    // request 1 that arrives during 3 is recognised as stale, although m_active is true again.
    ++m_request;
    if (active)
        Acquire();
    else
        Release();
}

// Fills in only what the constructor left open, so buses and a program handed in are kept. Acquire
// must call this before it dereferences either bus.
void DbusKeepAwake::ConnectBuses()
{
    if (!m_system)
        m_system = QDBusConnection::systemBus();
    if (!m_session)
        m_session = QDBusConnection::sessionBus();
    if (m_inhibitProgram.isEmpty())
        m_inhibitProgram = QStringLiteral("systemd-inhibit");
}

void DbusKeepAwake::Acquire()
{
    ConnectBuses();
    const quint64 request = m_request;

    // The helper is started only from this reply, so without a system bus there is no sleep lock
    // at all. The display lock below is tried either way.
    if (m_system->isConnected())
    {
        auto *watcher = new QDBusPendingCallWatcher(m_system->asyncCall(LogindInhibit()), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, request](QDBusPendingCallWatcher *call) {
            call->deleteLater();
            const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
            if (request != m_request)
                return;   // withdrawn meanwhile: the descriptor closes with the reply
            // Covers an error reply, for instance when the service is absent, and a reply that
            // carries no usable descriptor.
            if (reply.isError() || !reply.value().isValid())
                StartInhibitProcess();
            else
                m_sleepLock = reply.value();
        });
    }

    if (m_session->isConnected())
    {
        QDBusMessage inhibit = ScreenSaverCall(QStringLiteral("Inhibit"));
        inhibit << QString::fromLatin1(Who) << QString::fromLatin1(Why);
        auto *watcher = new QDBusPendingCallWatcher(m_session->asyncCall(inhibit), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, request](QDBusPendingCallWatcher *call) {
            call->deleteLater();
            const QDBusPendingReply<uint> reply = *call;
            // Desktops without this service answer with an error; the display may then blank,
            // while the sleep lock is unaffected.
            if (reply.isError())
                return;
            // Unlike a descriptor, a cookie does not release itself when dropped: the session
            // connection stays open, so a late one has to be handed back explicitly.
            if (request == m_request)
                m_screenSaverCookie = reply.value();
            else
                UninhibitScreenSaver(*m_session, reply.value());
        });
    }
}

void DbusKeepAwake::Release()
{
    // Overwriting the member drops our reference to the descriptor, and closing the last one is
    // what ends the inhibition at logind.
    m_sleepLock = QDBusUnixFileDescriptor();
    // No cookie means that the reply is still pending or failed. A pending one is handed back by
    // the reply handler, since its request number is out of date by then.
    if (m_screenSaverCookie && m_session)
        UninhibitScreenSaver(*m_session, *m_screenSaverCookie);
    m_screenSaverCookie.reset();
    if (QProcess *process = m_inhibitProcess.data())
    {
        // Cleared before the kill, so HoldsSleepLock turns false at once and a new request can
        // start its own helper while this one is still ending.
        m_inhibitProcess.clear();
        // Reaped by the event loop once it has ended; nothing waits here.
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
        process->kill();
    }
}

void DbusKeepAwake::StartInhibitProcess()
{
    auto *process = new QProcess(this);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // tail ends when the host does, so a crashed host leaves no lock behind.
    process->start(m_inhibitProgram,
                   {QStringLiteral("--what=sleep:idle"), QStringLiteral("--who=") + QString::fromLatin1(Who),
                    QStringLiteral("--why=") + QString::fromLatin1(Why), QStringLiteral("--mode=block"),
                    QStringLiteral("tail"), QStringLiteral("--pid=") + QString::number(QCoreApplication::applicationPid()),
                    QStringLiteral("-f"), QStringLiteral("/dev/null")});
    // A program that never started emits no finished signal, so it is deleted from here. The
    // QPointer then becomes null and HoldsSleepLock stops reporting a lock.
    connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            process->deleteLater();
    });
    m_inhibitProcess = process;
}
