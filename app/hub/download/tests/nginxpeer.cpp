/*
 * Runs a real nginx as a child process, with a configuration written into the caller's folder on
 * every start. start() creates the folders, picks a port, writes the configuration, launches nginx
 * and then polls the port until a connection succeeds. url() depends on the port that start()
 * chose, so it is of use only afterwards. The destructor stops the process, also after a start
 * that failed halfway.
 */
#include "nginxpeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

using namespace Qt::Literals::StringLiterals;

namespace
{
    // Port 0 lets the system choose. The probe closes when it goes out of scope, which frees the
    // port for nginx; 0 means that no port could be had.
    quint16 freeLoopbackPort()
    {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
    }
}

NginxPeer::NginxPeer(QString folder)
    : m_folder(std::move(folder))
{
}

NginxPeer::~NginxPeer()
{
    stop();
}

QString NginxPeer::url(const QString &path) const
{
    return u"https://127.0.0.1:%1%2"_s.arg(m_port).arg(path);
}

// Empty when the log cannot be opened. nginx writes a line when a request ends, so a transfer
// still running is not in it yet.
QString NginxPeer::accessLog() const
{
    QFile file(m_folder + u"/access.log"_s);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool NginxPeer::start(const TestAuthority &authority, QString *error)
{
    const QString nginx = QStandardPaths::findExecutable(u"nginx"_s, {u"/usr/sbin"_s, u"/usr/bin"_s});
    if (nginx.isEmpty())
    {
        *error = u"nginx is not installed"_s;
        return false;
    }
    // mkpath() also succeeds for a folder that exists, so files may be put under www before the
    // start.
    for (const QString &sub : {u"www/files"_s, u"tmp"_s, u"logs"_s})
        QDir().mkpath(m_folder + u'/' + sub);
    m_port = freeLoopbackPort();
    // With the daemon and the master process off, the process started below is the server itself,
    // so stop() ends it directly. The folder fills every %1, the port %2, and the two certificate
    // paths %3 and %4.
    const QString conf = uR"(daemon off;
master_process off;
worker_processes 1;
pid %1/nginx.pid;
error_log %1/error.log warn;
events { worker_connections 64; }
http {
  log_format peer '$request "$http_range" $status $body_bytes_sent';
  access_log %1/access.log peer;
  client_body_temp_path %1/tmp/body;
  proxy_temp_path %1/tmp/proxy;
  fastcgi_temp_path %1/tmp/fastcgi;
  uwsgi_temp_path %1/tmp/uwsgi;
  scgi_temp_path %1/tmp/scgi;
  types { application/octet-stream gguf; }
  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:%2 ssl;
    ssl_certificate %3;
    ssl_certificate_key %4;
    root %1/www;
    location /moved/ { rewrite ^/moved/(.*)$ /files/$1 redirect; }
    location /slow/ { alias %1/www/files/; limit_rate 4m; }
  }
}
)"_s.arg(m_folder)
                             .arg(m_port)
                             .arg(authority.serverCertPath, authority.serverKeyPath);
    QFile file(m_folder + u"/nginx.conf"_s);
    if (!file.open(QIODevice::WriteOnly) || file.write(conf.toUtf8()) != conf.toUtf8().size())
    {
        *error = u"cannot write the nginx configuration"_s;
        return false;
    }
    // Closing flushes the configuration to disk before nginx reads it.
    file.close();
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(nginx, {u"-p"_s, m_folder, u"-e"_s, m_folder + u"/error.log"_s, u"-c"_s, file.fileName()});
    if (!m_process.waitForStarted(10000))
    {
        *error = u"nginx did not start: "_s + m_process.errorString();
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    // A refused connection returns at once; the wait of 50 ms for the process to exit then paces
    // the loop as well as noticing an early end.
    while (waited.elapsed() < 15000)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (socket.waitForConnected(200))
            return true;
        if (m_process.waitForFinished(50))
            break; // it gave up (the error log says why)
    }
    QFile log(m_folder + u"/error.log"_s);
    const QByteArray logged = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    *error = u"nginx does not listen: "_s + QString::fromLocal8Bit(m_process.readAll() + logged);
    return false;
}

void NginxPeer::stop()
{
    // Makes a second call harmless, such as the destructor's after an explicit stop().
    if (m_process.state() == QProcess::NotRunning)
        return;
    // nginx gets 5 s to end by itself before it is killed.
    m_process.terminate();
    if (!m_process.waitForFinished(5000))
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}
