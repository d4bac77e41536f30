// The bridge's API queue under the two loads that made common clients fail:
// a burst of concurrent completions, and live clients beside clients that
// send a completion and leave. The worker is a fake whose turns each take
// --turn-ms (the engine's time), answered from a thread of its own; the
// clients are threads with blocking sockets.
//
//   bench-bridge-queue [--rounds R] [--turn-ms T] [--burst N] [--live-requests K]
//
// Per round, interleaved (which of the live pair goes first alternates):
// - burst, retried: N clients send one completion each at once and retry as
//   the common OpenAI clients do (retrypolicy.h); the count that got 200;
// - burst, no retry: the same without retries; the count admitted at once;
// - live alone: 4 clients send K completions each, one at a time, no
//   retries; the count of 503 replies (the baseline);
// - live beside leavers: the same while 6 clients each send a streamed
//   completion and close after 50 ms, again and again; the count of 503s.
// Medians and minima over the rounds are printed.
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bridgeharness.h"
#include "httpexchange.h"
#include "retrypolicy.h"

namespace
{
    const std::string Plain = R"({"model":"bench","max_tokens":16,"messages":[{"role":"user","content":"Say hello."}]})";
    const std::string Streamed =
        R"({"model":"bench","max_tokens":16,"stream":true,"messages":[{"role":"user","content":"Say hello."}]})";
    constexpr int LiveClients = 4;
    constexpr int Leavers = 6;
    constexpr std::chrono::milliseconds LeaveAfter {50};

    struct Options
    {
        int rounds = 3;
        int turnMs = 300;
        int burst = 64;
        int liveRequests = 15;
    };

    Options parse(const QStringList &args)
    {
        Options o;
        for (qsizetype i = 1; i + 1 < args.size(); i += 2)
        {
            const int value = args[i + 1].toInt();
            if (args[i] == QLatin1StringView("--rounds"))
                o.rounds = std::clamp(value, 1, 50);
            else if (args[i] == QLatin1StringView("--turn-ms"))
                o.turnMs = std::clamp(value, 1, 10'000);
            else if (args[i] == QLatin1StringView("--burst"))
                o.burst = std::clamp(value, 1, 256);
            else if (args[i] == QLatin1StringView("--live-requests"))
                o.liveRequests = std::clamp(value, 1, 1000);
            else
                std::fprintf(stderr, "bench-bridge-queue: unknown option %s\n", qPrintable(args[i]));
        }
        return o;
    }

    // Runs `work` on client threads while this thread serves the bridge.
    void serveWhile(const std::function<void()> &work)
    {
        std::atomic<bool> done {false};
        std::thread driver([&] {
            work();
            done = true;
        });
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done)
                loop.quit();
        });
        poll.start(5);
        loop.exec();
        driver.join();
    }

    int burst(quint16 port, int clients, const RetryPolicy &policy)
    {
        std::atomic<int> served {0};
        serveWhile([&] {
            std::vector<std::thread> threads;
            for (int i = 0; i < clients; ++i)
                threads.emplace_back([&] {
                    for (int retries = 0;; ++retries)
                    {
                        const HttpOutcome outcome = postCompletion(port, Plain);
                        if (outcome.status == 200)
                            ++served;
                        const std::optional<std::chrono::milliseconds> wait = policy.waitAfter(outcome, retries);
                        if ((outcome.status == 200) || !wait)
                            return;
                        std::this_thread::sleep_for(*wait);
                    }
                });
            for (std::thread &t : threads)
                t.join();
        });
        return served;
    }

    int liveRefusals(quint16 port, int requests, bool withLeavers)
    {
        std::atomic<int> refused {0};
        serveWhile([&] {
            std::atomic<bool> liveDone {false};
            std::vector<std::thread> leavers;
            if (withLeavers)
                for (int i = 0; i < Leavers; ++i)
                    leavers.emplace_back([&] {
                        while (!liveDone)
                            postAndLeave(port, Streamed, LeaveAfter);
                    });
            std::vector<std::thread> live;
            for (int i = 0; i < LiveClients; ++i)
                live.emplace_back([&] {
                    for (int r = 0; r < requests; ++r)
                        if (postCompletion(port, Plain).status == 503)
                            ++refused;
                });
            for (std::thread &t : live)
                t.join();
            liveDone = true;
            for (std::thread &t : leavers)
                t.join();
        });
        return refused;
    }

    double median(std::vector<int> v)
    {
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return (n % 2 == 1) ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
    }
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const Options options = parse(app.arguments());

    // The app's own queue limits.
    Harness h;
    h.worker->autoAnswer.reset();
    h.worker->echoFromThreadAfterMs = options.turnMs;
    UsbBridge &bridge = *h.bridge;
    const quint16 port = bridge.servingPort();
    if (port == 0)
        return 1;

    const auto settle = [&] {
        // Turns of leavers or of the last burst may still run; the next
        // scenario starts with an empty queue.
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (bridge.queue().waitingTurns() == 0)
                loop.quit();
        });
        poll.start(5);
        loop.exec();
        QEventLoop pause;
        QTimer::singleShot(2 * options.turnMs + 50, &pause, &QEventLoop::quit);
        pause.exec();
    };

    std::map<std::string, std::vector<int>> figures;
    const RetryPolicy retried;
    const RetryPolicy once {.maxRetries = 0};
    for (int round = 0; round < options.rounds; ++round)
    {
        figures["burst, retried: 200s"].push_back(burst(port, options.burst, retried));
        settle();
        figures["burst, no retry: 200s"].push_back(burst(port, options.burst, once));
        settle();
        for (const bool withLeavers : (round % 2 == 0) ? std::vector<bool> {false, true} : std::vector<bool> {true, false})
        {
            figures[withLeavers ? "live beside leavers: 503s" : "live alone: 503s"].push_back(
                liveRefusals(port, options.liveRequests, withLeavers));
            settle();
        }
        std::fprintf(stderr, "bench-bridge-queue: round %d done\n", round + 1);
    }

    std::printf("bench-bridge-queue: fake worker, %d ms per turn, burst of %d, %d live clients x %d requests, %d leavers "
                "(close after %lld ms), %d rounds\n",
                options.turnMs, options.burst, LiveClients, options.liveRequests, Leavers,
                static_cast<long long>(LeaveAfter.count()), options.rounds);
    std::printf("%-28s %8s %8s %8s  %s\n", "scenario", "of", "median", "min", "rounds");
    const std::map<std::string, int> outOf = {{"burst, retried: 200s", options.burst},
                                              {"burst, no retry: 200s", options.burst},
                                              {"live alone: 503s", LiveClients * options.liveRequests},
                                              {"live beside leavers: 503s", LiveClients * options.liveRequests}};
    for (const auto &[name, values] : figures)
    {
        std::string each;
        for (const int v : values)
            each += std::to_string(v) + ' ';
        std::printf("%-28s %8d %8.1f %8d  %s\n", name.c_str(), outOf.at(name), median(values),
                    *std::min_element(values.begin(), values.end()), each.c_str());
    }
    std::fflush(stdout);
    bridge.stopUsbBridgeServer();
    h.state.teardown();
    return 0;
}
