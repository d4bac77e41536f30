#pragma once

#include <QProcess>
#include <QString>

#include "testauthority.h"

// nginx run unprivileged as a real HTTPS peer: its own prefix, temporary
// paths, pid file and logs in a folder of the caller's; listens on
// 127.0.0.1 only. Serves <folder>/www; /moved/<name> answers 302 to
// /files/<name>; /slow/<name> serves /files/<name> at 4 MiB/s, so that a
// transfer lasts long enough to be paused. The access log has one line per request: the request line,
// the range header in quotes, the status and the bytes sent.
class NginxPeer
{
public:
    explicit NginxPeer(QString folder);
    ~NginxPeer();

    // Starts nginx and waits until it accepts connections.
    bool start(const TestAuthority &authority, QString *error);
    void stop();

    QString wwwFolder() const { return m_folder + QStringLiteral("/www"); }
    QString url(const QString &path) const;
    QString accessLog() const;

private:
    QString m_folder;
    QProcess m_process;
    quint16 m_port = 0;
};
