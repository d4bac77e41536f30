// The download peer of the end-to-end hub test: a throwaway authority and
// nginx on 127.0.0.1 serving one file slowly enough to be paused: a copy of
// SOURCE_FILE, or SIZE_BYTES of reproducible noise. Writes what the test
// needs as JSON and serves until SIGTERM or SIGINT, then stops nginx.
//
//   e2e-download-peer FOLDER SOURCE_FILE|SIZE_BYTES INFO_JSON
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSocketNotifier>

#include "nginxpeer.h"
#include "servedfile.h"
#include "testauthority.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    int g_stopPipe[2] = {-1, -1};

    void onStopSignal(int)
    {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(g_stopPipe[1], &byte, 1);
    }
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: e2e-download-peer FOLDER SOURCE_FILE|SIZE_BYTES INFO_JSON\n");
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString source = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(folder + u"/tls"_s);
    QString error;
    const TestAuthority authority = TestAuthority::create(folder + u"/tls"_s, &error);
    NginxPeer nginx(folder + u"/nginx"_s);
    if (authority.caCertPath.isEmpty() || !nginx.start(authority, &error))
    {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QString served = nginx.wwwFolder() + u"/files/peer.gguf"_s;
    const QByteArray sha256 =
        QFileInfo(source).isFile() ? copyServedFile(source, served) : writeServedFile(served, source.toLongLong());
    const qint64 size = QFileInfo(served).size();
    if (sha256.isEmpty())
    {
        std::fprintf(stderr, "cannot write the served file\n");
        return 1;
    }

    // Stopping on a signal must still stop nginx, which runs in the foreground of its own.
    if (::pipe(g_stopPipe) != 0)
        return 1;
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGINT, onStopSignal);
    QSocketNotifier stop(g_stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    const QJsonObject info{
        {u"url"_s, nginx.url(u"/slow/peer.gguf"_s)},
        {u"caCert"_s, authority.caCertPath},
        {u"sha256"_s, QString::fromLatin1(sha256)},
        {u"sizeBytes"_s, size},
        {u"accessLog"_s, folder + u"/nginx/access.log"_s},
    };
    // Whole or not at all: the test starts once the file is there.
    QSaveFile out(QString::fromLocal8Bit(argv[3]));
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(info).toJson()) < 0 || !out.commit())
        return 1;
    return app.exec();
}
