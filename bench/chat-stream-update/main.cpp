// The UI thread's cost per streamed update (one token_update every 35 ms)
// with a 200-turn transcript against a 10-turn one: both windows live in the
// same process, their updates interleaved in rounds, so drift hits both.
// Prints medians and minima per update and their ratios (target: at most 1.5),
// on the UI thread's CPU time and on wall time. On a shared, loaded machine the
// wall time mostly measures waiting for a core, so the target is read on the
// CPU time.
#include <algorithm>
#include <cstdio>
#include <vector>

#include <QApplication>

#include "transcriptwindow.h"

namespace
{
    constexpr int kShortTurns = 10;
    constexpr int kLongTurns = 200;
    constexpr int kRounds = 40;
    constexpr int kUpdatesPerRound = 10;

    double microseconds(std::chrono::nanoseconds d)
    {
        return std::chrono::duration<double, std::micro>(d).count();
    }

    double median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    TranscriptWindow shortChat(kShortTurns);
    TranscriptWindow longChat(kLongTurns);
    struct Costs
    {
        std::vector<double> cpu;
        std::vector<double> wall;
    };
    Costs shortCosts;
    Costs longCosts;
    // A first round each to warm caches and fonts, not counted.
    for (int i = 0; i < kUpdatesPerRound; ++i)
    {
        shortChat.streamOneUpdate();
        longChat.streamOneUpdate();
    }
    for (int round = 0; round < kRounds; ++round)
    {
        TranscriptWindow &first = round % 2 == 0 ? shortChat : longChat;
        TranscriptWindow &second = round % 2 == 0 ? longChat : shortChat;
        for (TranscriptWindow *window : {&first, &second})
        {
            Costs &costs = window == &shortChat ? shortCosts : longCosts;
            for (int i = 0; i < kUpdatesPerRound; ++i)
            {
                const TranscriptWindow::Cost cost = window->streamOneUpdate();
                costs.cpu.push_back(microseconds(cost.cpu));
                costs.wall.push_back(microseconds(cost.wall));
            }
        }
    }

    std::printf("per streamed update, %d updates each, interleaved in %d rounds\n", int(shortCosts.cpu.size()), kRounds);
    const auto report = [](const char *what, const std::vector<double> &shortValues, const std::vector<double> &longValues) {
        const double shortMedian = median(shortValues);
        const double longMedian = median(longValues);
        const double shortMin = *std::min_element(shortValues.begin(), shortValues.end());
        const double longMin = *std::min_element(longValues.begin(), longValues.end());
        std::printf("%s:\n", what);
        std::printf("  %3d turns: median %9.1f us, min %9.1f us\n", kShortTurns, shortMedian, shortMin);
        std::printf("  %3d turns: median %9.1f us, min %9.1f us\n", kLongTurns, longMedian, longMin);
        std::printf("  ratio %d/%d turns: median %.2f, min %.2f\n", kLongTurns, kShortTurns, longMedian / shortMedian,
                    longMin / shortMin);
    };
    report("UI thread CPU time (target: ratio <= 1.5)", shortCosts.cpu, longCosts.cpu);
    report("wall time", shortCosts.wall, longCosts.wall);
    return 0;
}
