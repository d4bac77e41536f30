// Downloads one 1 GiB file from a local nginx over TLS, with the model
// downloader and with curl, alternating, both writing to the same folder;
// prints each one's MiB/s (median and best of the rounds), their ratio, the
// processor time each spends per GiB (a figure the machine's load moves far
// less than the rates), how many pieces Qt's network thread hands to the
// downloader's thread, and the downloader's peak memory growth.
//
//   bench-model-download [folder] [rounds]   (default: the temporary folder, 3)
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "hub/download/modeldownloader.h"
#include "nginxpeer.h"
#include "servedfile.h"
#include "testauthority.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    constexpr qint64 kFileBytes = qint64(1) << 30;
    constexpr double kMiB = 1048576.0;

    // "VmRSS" or "VmHWM" of this process, in bytes.
    qint64 statusBytes(const char *key)
    {
        // A matching line such as "VmRSS:\t   20480 kB" loses its key and the tab, and the first
        // word left counts as kB: 20480 gives 20971520 bytes. A file that can't be opened or a key
        // that isn't found gives 0.
        QFile status(u"/proc/self/status"_s);
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith(key))
                return line.mid(qstrlen(key) + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
        return 0;
    }

    // Counts the queued calls delivered to a reply: each is one piece of the
    // body handed over from Qt's network thread.
    class DeliveryCounter final : public QObject
    {
    public:
        qint64 deliveries = 0;

    protected:
        bool eventFilter(QObject *, QEvent *event) override
        {
            // Qt delivers a queued signal or slot call to its receiver as a MetaCall event.
            // Returning false lets the event go on to the reply, which would otherwise never see
            // it.
            if (event->type() == QEvent::MetaCall)
                ++deliveries;
            return false;
        }
    };

    // Runs one download to its end and returns its wall time; a failure shows only in *ok.
    // *deliveries is overwritten with this run's count, not added to. Retries are off, so no
    // repeated attempt hides in the time.
    double ourSeconds(const QString &url, const QString &target, const TestAuthority &authority, qint64 *deliveries,
                      bool *ok)
    {
        ModelDownloadSettings settings;
        settings.maxRetries = 0;
        settings.tlsConfiguration = authority.clientConfiguration();
        // Declared before the objects its signals reach and so destroyed after them: by then Qt
        // has dropped the connections that have counter and loop as their context.
        ModelDownloader downloader({url, target, kFileBytes}, settings, [] { return false; });
        DeliveryCounter counter;
        QObject::connect(&downloader, &ModelDownloader::clientChanged, &counter, [&](QNetworkReply *reply) {
            if (reply)
                reply->installEventFilter(&counter);
        });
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
        // finished may already have been emitted inside start(). A quit() sent before exec() is
        // lost, so entering the loop then would wait forever; the starting values, Failed with an
        // empty error, stand for "no result yet".
        if (end == ModelDownloadEnd::Failed && error.isEmpty())
            loop.exec();
        const double seconds = clock.nsecsElapsed() / 1e9;
        *deliveries = counter.deliveries;
        *ok = end == ModelDownloadEnd::Complete && QFileInfo(target).size() == kFileBytes;
        if (!*ok)
            std::fprintf(stderr, "download failed: %s\n", qPrintable(error));
        return seconds;
    }

    // The time includes starting the process. --fail turns an HTTP error status into a non-zero
    // exit code instead of a saved error page, and -sS hides the progress meter but keeps the
    // error text printed below.
    double curlSeconds(const QString &url, const QString &target, const TestAuthority &authority, bool *ok)
    {
        QProcess curl;
        QElapsedTimer clock;
        clock.start();
        curl.start(u"curl"_s, {u"-sS"_s, u"--fail"_s, u"--cacert"_s, authority.caCertPath, u"-o"_s, target, url});
        // Waits without a time limit and also reaps the child, which is what adds curl's processor
        // time to RUSAGE_CHILDREN.
        curl.waitForFinished(-1);
        const double seconds = clock.nsecsElapsed() / 1e9;
        *ok = curl.exitCode() == 0 && QFileInfo(target).size() == kFileBytes;
        if (!*ok)
            std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        return seconds;
    }

    // Processor seconds (user and system) of this process or of its waited-for children.
    double cpuSeconds(int who)
    {
        rusage usage {};
        getrusage(who, &usage);
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }

    // Sorts its own copy, so the caller's list keeps its order. {3, 1, 2} gives 2 and {4, 1, 3, 2}
    // gives (2 + 3) / 2 = 2.5; the list must not be empty.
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
    const QString base = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath()).absolutePath();
    // atoi gives 0 for text that is no number; the floor of one round keeps the lists filled, as
    // median and fastest need.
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
    if (writeServedFile(nginx.wwwFolder() + u"/files/big.gguf"_s, kFileBytes).isEmpty())
    {
        std::fprintf(stderr, "cannot write the served file\n");
        return 1;
    }
    const QString url = nginx.url(u"/files/big.gguf"_s);
    const QString ours = work.path() + u"/ours.gguf"_s;
    const QString theirs = work.path() + u"/curl.gguf"_s;

    // Taken after the certificates, nginx and the served file are set up, so memory still held
    // from that work is not counted as growth. curl runs in a process of its own and never enters
    // these figures.
    const qint64 rssBefore = statusBytes("VmRSS:");
    QList<double> ourSecondsList, curlSecondsList, ourCpu, curlCpu;
    qint64 deliveries = 0;
    for (int round = 0; round < rounds; ++round)
    {
        // Alternating who goes first, so that neither always meets a warm cache.
        for (int turn = 0; turn < 2; ++turn)
        {
            const bool oursNow = (round + turn) % 2 == 0;
            bool ok = false;
            // RUSAGE_SELF sums all threads of this process, so Qt's network thread is charged to
            // the downloader too. Both counters only grow, hence the difference around each run.
            const int who = oursNow ? RUSAGE_SELF : RUSAGE_CHILDREN;
            const double cpuBefore = cpuSeconds(who);
            const double seconds = oursNow ? ourSeconds(url, ours, authority, &deliveries, &ok)
                                           : curlSeconds(url, theirs, authority, &ok);
            const double cpu = cpuSeconds(who) - cpuBefore;
            if (!ok)
                return 1;
            (oursNow ? ourSecondsList : curlSecondsList).append(seconds);
            (oursNow ? ourCpu : curlCpu).append(cpu);
            std::printf("round %d %-10s %7.1f MiB/s  %6.2f s  cpu %5.2f s", round + 1, oursNow ? "downloader" : "curl",
                        kFileBytes / kMiB / seconds, seconds, cpu);
            if (oursNow)
                std::printf("  %lld pieces handed over", static_cast<long long>(deliveries));
            std::printf("\n");
            QFile::remove(oursNow ? ours : theirs);
        }
    }
    const qint64 growth = statusBytes("VmHWM:") - rssBefore;
    // The median is taken over the times and then turned into a rate: runs of 1 s and 3 s give 2 s
    // and so 512 MiB/s, not the mean of the two rates.
    const auto rate = [](double seconds) { return kFileBytes / kMiB / seconds; };
    const auto fastest = [](const QList<double> &values) { return *std::min_element(values.begin(), values.end()); };
    std::printf("downloader: median %7.1f MiB/s, best %7.1f MiB/s; cpu per GiB median %.2f s, least %.2f s\n",
                rate(median(ourSecondsList)), rate(fastest(ourSecondsList)), median(ourCpu), fastest(ourCpu));
    std::printf("curl:       median %7.1f MiB/s, best %7.1f MiB/s; cpu per GiB median %.2f s, least %.2f s\n",
                rate(median(curlSecondsList)), rate(fastest(curlSecondsList)), median(curlCpu), fastest(curlCpu));
    // Times are inverse to rates, so curl's stands on top: 2.0 s for curl and 2.5 s for the
    // downloader give 0.8.
    std::printf("ratio (downloader / curl): medians %.3f, bests %.3f   (target >= 0.9)\n",
                median(curlSecondsList) / median(ourSecondsList), fastest(curlSecondsList) / fastest(ourSecondsList));
    std::printf("cpu ratio (curl / downloader, medians): %.3f\n", median(curlCpu) / median(ourCpu));
    // deliveries holds the count of the downloader's last round only. 65536 pieces would make
    // 16384 bytes each; the floor of 1 avoids a division by zero.
    std::printf("pieces handed to the downloader's thread: %lld per GiB, %.0f bytes each\n",
                static_cast<long long>(deliveries), double(kFileBytes) / std::max<qint64>(deliveries, 1));
    std::printf("peak memory growth: %.1f MiB   (target < 64)\n", growth / kMiB);
    return 0;
}
