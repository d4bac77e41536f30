// Downloads one 1 GiB file from a local nginx over TLS, with the model
// downloader and with curl, alternating, both writing to the same folder;
// prints each one's MiB/s (median and best of the rounds), their ratio and
// the downloader's peak memory growth.
//
//   bench-model-download [folder] [rounds]   (default: the temporary folder, 3)
#include <algorithm>
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "hub/download/modeldownloader.h"
#include "nginxpeer.h"
#include "testauthority.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    constexpr qint64 kFileBytes = qint64(1) << 30;
    constexpr double kMiB = 1048576.0;

    // "VmRSS" or "VmHWM" of this process, in bytes.
    qint64 statusBytes(const char *key)
    {
        QFile status(u"/proc/self/status"_s);
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith(key))
                return line.mid(qstrlen(key) + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
        return 0;
    }

    bool makeServedFile(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        QByteArray block(4 << 20, Qt::Uninitialized);
        quint64 x = 88172645463325252ull;
        for (qint64 written = 0; written < kFileBytes; written += block.size())
        {
            for (qsizetype i = 0; i + 8 <= block.size(); i += 8)
            {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                memcpy(block.data() + i, &x, 8);
            }
            if (file.write(block) != block.size())
                return false;
        }
        return true;
    }

    double ourSeconds(const QString &url, const QString &target, const TestAuthority &authority, bool *ok)
    {
        ModelDownloadSettings settings;
        settings.maxRetries = 0;
        settings.tlsConfiguration = authority.clientConfiguration();
        ModelDownloader downloader({url, target, kFileBytes}, settings, [] { return false; });
        QEventLoop loop;
        ModelDownloadEnd end = ModelDownloadEnd::Failed;
        QString error;
        QObject::connect(&downloader, &ModelDownloader::finished, &loop,
                         [&](ModelDownloadEnd how, const QString &text) {
                             end = how;
                             error = text;
                             loop.quit();
                         });
        QElapsedTimer clock;
        clock.start();
        downloader.start();
        if (end == ModelDownloadEnd::Failed && error.isEmpty())
            loop.exec();
        const double seconds = clock.nsecsElapsed() / 1e9;
        *ok = end == ModelDownloadEnd::Complete && QFileInfo(target).size() == kFileBytes;
        if (!*ok)
            std::fprintf(stderr, "download failed: %s\n", qPrintable(error));
        return seconds;
    }

    double curlSeconds(const QString &url, const QString &target, const TestAuthority &authority, bool *ok)
    {
        QProcess curl;
        QElapsedTimer clock;
        clock.start();
        curl.start(u"curl"_s, {u"-sS"_s, u"--fail"_s, u"--cacert"_s, authority.caCertPath, u"-o"_s, target, url});
        curl.waitForFinished(-1);
        const double seconds = clock.nsecsElapsed() / 1e9;
        *ok = curl.exitCode() == 0 && QFileInfo(target).size() == kFileBytes;
        if (!*ok)
            std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        return seconds;
    }

    double median(QList<double> values)
    {
        std::sort(values.begin(), values.end());
        const qsizetype n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    QTemporaryDir work(base + u"/bench-model-download-XXXXXX"_s);
    if (!work.isValid() || QStandardPaths::findExecutable(u"curl"_s).isEmpty())
    {
        std::fprintf(stderr, "needs a writable folder and curl\n");
        return 1;
    }
    QDir().mkpath(work.path() + u"/tls"_s);
    QString error;
    const TestAuthority authority = TestAuthority::create(work.path() + u"/tls"_s, &error);
    NginxPeer nginx(work.path() + u"/nginx"_s);
    if (authority.caCertPath.isEmpty() || !nginx.start(authority, &error))
    {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    if (!makeServedFile(nginx.wwwFolder() + u"/files/big.gguf"_s))
    {
        std::fprintf(stderr, "cannot write the served file\n");
        return 1;
    }
    const QString url = nginx.url(u"/files/big.gguf"_s);
    const QString ours = work.path() + u"/ours.gguf"_s;
    const QString theirs = work.path() + u"/curl.gguf"_s;

    const qint64 rssBefore = statusBytes("VmRSS:");
    QList<double> ourRates, curlRates;
    for (int round = 0; round < rounds; ++round)
    {
        // Alternating who goes first, so that neither always meets a warm cache.
        for (int turn = 0; turn < 2; ++turn)
        {
            const bool oursNow = (round + turn) % 2 == 0;
            bool ok = false;
            const double seconds = oursNow ? ourSeconds(url, ours, authority, &ok) : curlSeconds(url, theirs, authority, &ok);
            if (!ok)
                return 1;
            const double rate = kFileBytes / kMiB / seconds;
            (oursNow ? ourRates : curlRates).append(rate);
            std::printf("round %d %-10s %8.1f MiB/s\n", round + 1, oursNow ? "downloader" : "curl", rate);
            QFile::remove(oursNow ? ours : theirs);
        }
    }
    const qint64 growth = statusBytes("VmHWM:") - rssBefore;
    std::printf("downloader: median %.1f MiB/s, best %.1f MiB/s\n", median(ourRates),
                *std::max_element(ourRates.begin(), ourRates.end()));
    std::printf("curl:       median %.1f MiB/s, best %.1f MiB/s\n", median(curlRates),
                *std::max_element(curlRates.begin(), curlRates.end()));
    std::printf("ratio (downloader / curl, medians): %.3f   (target >= 0.9)\n", median(ourRates) / median(curlRates));
    std::printf("peak memory growth: %.1f MiB   (target < 64)\n", growth / kMiB);
    return 0;
}
