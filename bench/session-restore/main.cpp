// The session restore's decode cost per record with 10k, 100k and 1M short
// records, as the restore reads a file: the three sizes are decoded in turn
// within each round (the order rotating), so drift on a busy machine hits all
// of them. Prints the median and minimum time per record of each size and
// their ratios against 10k records: a linear decode keeps them near 1 (the
// earlier tree-building decode grew about tenfold from 10k to 100k).
// One thread, no waiting: the decode runs on the calling thread.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <QByteArray>

#include "load-average.h"
#include "shell/session/chatsessiondocument.h"

namespace
{
    constexpr int kRounds = 5;
    constexpr qsizetype kSizes[] = {10'000, 100'000, 1'000'000};

    // Short records of two keys, as a hand-written or older file holds
    // them: a million stay under the restore's size cap.
    QByteArray sessionOf(qsizetype records)
    {
        QByteArray text = "{\"savedAtMs\":1,\"messages\":[";
        for (qsizetype i = 0; i < records; ++i)
        {
            if (i > 0)
                text += ',';
            text += i % 2 ? "{\"role\":\"assistant\",\"text\":\"turn " : "{\"role\":\"user\",\"text\":\"turn ";
            text += QByteArray::number(i) + "\"}";
        }
        return text + "]}";
    }

    double median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
}

namespace
{
    // The same turns put in a list without any JSON: what holding that many
    // turns costs by itself (at a million the list's memory is fresh pages).
    double buildTurnsNs(qsizetype records)
    {
        const auto start = std::chrono::steady_clock::now();
        QList<ChatTurnItem> list;
        for (qsizetype i = 0; i < records; ++i)
            list.append(ChatTurnItem {.role = i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                                      .text = TurnText::fromUtf8("turn " + QByteArray::number(i))});
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }

    // Times each file's decode in rounds, the files interleaved (the order
    // rotating), and prints time per record with its ratio to the first
    // size; with `turns`, also against building the same turns without JSON,
    // measured beside each decode.
    bool measure(const char *what, const std::vector<QByteArray> &files, const qsizetype (&records)[3], bool turns)
    {
        constexpr std::size_t kCount = std::size(kSizes);
        std::vector<std::vector<double>> nsPerRecord(kCount);
        std::vector<std::vector<double>> toBaseline(kCount);
        for (int round = 0; round < kRounds; ++round)
        {
            for (std::size_t k = 0; k < kCount; ++k)
            {
                const std::size_t i = (k + std::size_t(round)) % kCount;
                const double baseline = turns ? buildTurnsNs(records[i]) : 0.0;
                const auto start = std::chrono::steady_clock::now();
                const ChatSessionDecode decode = decodeChatSessionChecked(files[i]);
                const double took = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
                if (decode.turns.size() != (turns ? records[i] : 0) || !decode.error.isEmpty()
                    || files[i].size() >= kMaxChatSessionFileBytes)
                {
                    std::printf("decode of %lld records gave %lld turns: %s\n", qlonglong(records[i]),
                                qlonglong(decode.turns.size()), qPrintable(decode.error));
                    return false;
                }
                nsPerRecord[i].push_back(took / double(records[i]));
                if (turns)
                    toBaseline[i].push_back(took / baseline);
            }
        }
        const double baseMedian = median(nsPerRecord[0]);
        const double baseMin = *std::min_element(nsPerRecord[0].begin(), nsPerRecord[0].end());
        std::printf("%s, per record, %d rounds, sizes interleaved:\n", what, kRounds);
        for (std::size_t i = 0; i < kCount; ++i)
        {
            const double m = median(nsPerRecord[i]);
            const double lo = *std::min_element(nsPerRecord[i].begin(), nsPerRecord[i].end());
            std::printf("  %8lld records (%5.1f MiB): median %7.1f ns, min %7.1f ns, ratio to 10k: median %5.2f, min %5.2f",
                        qlonglong(records[i]), double(files[i].size()) / 1048576.0, m, lo, m / baseMedian, lo / baseMin);
            if (turns)
                std::printf("; decode / list of the same turns: median %.2f, min %.2f", median(toBaseline[i]),
                            *std::min_element(toBaseline[i].begin(), toBaseline[i].end()));
            std::printf("\n");
        }
        return true;
    }

    QByteArray emptyRecordsOf(qsizetype records)
    {
        QByteArray text = "{\"messages\":[";
        text.reserve(records * 3 + 16);
        for (qsizetype i = 0; i < records; ++i)
            text += i > 0 ? ",{}" : "{}";
        return text + "]}";
    }
}

int main()
{
    std::printf("session restore decode, 1 thread (no waiting), load average before: %s\n", load_average().c_str());
    std::vector<QByteArray> turns;
    std::vector<QByteArray> empty;
    for (const qsizetype records : kSizes)
    {
        turns.push_back(sessionOf(records));
        empty.push_back(emptyRecordsOf(records));
    }
    // Records of "{}" (no turn each: blank) show the reading alone; short
    // turns add making each turn.
    if (!measure("records of {}", empty, kSizes, false) || !measure("short turns", turns, kSizes, true))
        return 1;
    std::printf("load average after: %s\n", load_average().c_str());
    return 0;
}
