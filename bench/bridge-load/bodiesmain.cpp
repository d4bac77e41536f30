// The host's memory over a burst of large request bodies: C clients at once
// each post a completion of B bytes to the bridge while the worker holds every
// turn (it never answers), so the queue's byte budget decides who waits and
// who is refused. Printed per burst: the resident memory before, at its peak
// (sampled every 5 ms while the burst runs) and after the clients have gone,
// the answers (accepted, refused with 503 and the Retry-After they carry), and
// the slowest /health while the burst ran. Each large burst is interleaved
// with a baseline burst of the same clients posting small bodies, in the same
// run; the ratio of the peaks' growth is printed, with medians and minima over
// the rounds.
//
//   bench-bridge-bodies [--rounds R]
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/load-average.h"
#include "bridgeharness.h"
#include "departingclient.h"

namespace
{
    long residentKb()
    {
        std::ifstream in("/proc/self/status");
        std::string key;
        long value = 0;
        while (in >> key)
        {
            if (key == "VmRSS:")
            {
                in >> value;
                return value;
            }
            in.ignore(1 << 12, '\n');
        }
        return 0;
    }

    struct Burst
    {
        int clients = 0;
        qint64 bodyBytes = 0;
    };

    struct Outcome
    {
        long beforeKb = 0;
        long peakKb = 0;
        long afterKb = 0;
        int accepted = 0; // still waiting for their turn when the clients gave up
        int refused = 0;
        int retryAfterMax = 0;
        qint64 slowestHealthMs = 0;
    };

    QByteArray completionOf(quint16 port, qint64 bodyBytes)
    {
        const QByteArray head = R"({"messages":[{"role":"user","content":")";
        const QByteArray tail = R"("}]})";
        const QByteArray text(std::max<qint64>(1, bodyBytes - head.size() - tail.size()), 'x');
        return rawHttpRequest(port, "POST", "/v1/chat/completions", head + text + tail);
    }

    Outcome runBurst(const Burst &burst)
    {
        Outcome out;
        // Each burst on a bridge of its own, so that none inherits another's turns.
        Harness h(16 * 1024 * 1024);
        h.worker->autoAnswer.reset(); // turns are held until the clients go
        const quint16 port = h.bridge->servingPort();
        const QByteArray request = completionOf(port, burst.bodyBytes);
        QTest::qWait(50);
        out.beforeKb = residentKb();
        out.peakKb = out.beforeKb;

        std::atomic<int> refused {0};
        std::atomic<int> answered {0};
        std::atomic<int> retryAfterMax {0};
        std::atomic<int> done {0};
        std::atomic<bool> release {false};
        std::vector<std::jthread> clients;
        for (int c = 0; c < burst.clients; ++c)
            clients.emplace_back([&] {
                const int fd = connectLoopback(port);
                if (fd < 0)
                {
                    ++done;
                    return;
                }
                departing::sendAll(fd, request);
                // A refusal comes at once; an accepted turn is held, and the
                // client waits until the burst is measured.
                const QByteArray head = departing::readUntil(
                    fd, [&](const QByteArray &r) { return departing::headEnd(r) >= 0 || release; }, 60000);
                if (head.startsWith("HTTP/1.1 503"))
                {
                    ++refused;
                    const qsizetype at = head.toLower().indexOf("retry-after: ");
                    if (at >= 0)
                    {
                        const int seconds = head.mid(at + 13, head.indexOf("\r\n", at) - at - 13).toInt();
                        int seen = retryAfterMax;
                        while (seconds > seen && !retryAfterMax.compare_exchange_weak(seen, seconds))
                        {
                        }
                    }
                }
                else if (!head.isEmpty())
                    ++answered;
                ++done;
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                departing::closeSocket(fd, true);
            });

        // Serve while sampling memory and probing /health.
        QElapsedTimer clock;
        clock.start();
        const auto settled = [&] {
            return refused + h.bridge->queue().waitingTurns() + (h.state.pendingApiTurns.isEmpty() ? 0 : 1) >= burst.clients;
        };
        while (clock.elapsed() < 60000 && !settled())
        {
            QTest::qWait(5);
            out.peakKb = std::max(out.peakKb, residentKb());
            QElapsedTimer probe;
            probe.start();
            if (clock.elapsed() % 100 < 5)
            {
                (void)h.get("/health");
                out.slowestHealthMs = std::max(out.slowestHealthMs, probe.elapsed());
            }
        }
        out.peakKb = std::max(out.peakKb, residentKb());
        out.accepted = h.bridge->queue().waitingTurns() + (h.state.pendingApiTurns.isEmpty() ? 0 : 1);
        release = true;
        while (done < burst.clients)
            QTest::qWait(5);
        clients.clear();
        QTest::qWait(300); // the departures are served
        out.afterKb = residentKb();
        out.refused = refused;
        out.retryAfterMax = retryAfterMax;
        return out;
    }

    double median(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
    }

    void print(const char *what, const Burst &b, const Outcome &o)
    {
        std::printf("  %-8s %2d x %7.2f MiB: rss %6.1f -> peak %7.1f -> after %6.1f MB; held %2d, refused %2d "
                    "(Retry-After up to %d s); slowest /health %lld ms\n",
                    what, b.clients, double(b.bodyBytes) / (1024 * 1024), o.beforeKb / 1024.0, o.peakKb / 1024.0,
                    o.afterKb / 1024.0, o.accepted, o.refused, o.retryAfterMax, qlonglong(o.slowestHealthMs));
    }
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int rounds = 3;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));

    std::printf("bench-bridge-bodies: load average %s, %u processors, client threads one per client, "
                "wait policy: poll every 5 ms\n",
                load_average().c_str(), std::thread::hardware_concurrency());
    const Burst large[] = {{24, 8 * 1024 * 1024 - 4096}, {60, 4 * 1024 * 1024}};
    for (const Burst &burst : large)
    {
        const Burst small {burst.clients, 2048};
        std::vector<double> ratios;
        std::vector<double> peaks;
        for (int r = 0; r < rounds; ++r)
        {
            // Which goes first alternates by round.
            Outcome base;
            Outcome big;
            if (r % 2 == 0)
            {
                base = runBurst(small);
                big = runBurst(burst);
            }
            else
            {
                big = runBurst(burst);
                base = runBurst(small);
            }
            print("baseline", small, base);
            print("large", burst, big);
            const double baseGrowth = std::max(1.0, double(base.peakKb - base.beforeKb) / 1024.0);
            const double bigGrowth = double(big.peakKb - big.beforeKb) / 1024.0;
            peaks.push_back(bigGrowth);
            ratios.push_back(bigGrowth / baseGrowth);
        }
        std::printf("%d x %.0f MiB: peak growth median %.1f MB, min %.1f MB; against the small burst: median %.1fx, "
                    "min %.1fx (load %s)\n",
                    burst.clients, double(burst.bodyBytes) / (1024 * 1024), median(peaks),
                    *std::min_element(peaks.begin(), peaks.end()), median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), load_average().c_str());
    }
    return 0;
}
