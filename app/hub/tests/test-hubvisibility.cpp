/*
 * Checks the download threshold, the order of the hide rules and the resulting list. The first two
 * tests run tables of cases against one entry with the identifier "m", which is also the key of
 * its record and of the running download. The later ones walk whole catalogues, one made here and
 * the built-in one, and compare the identifiers that come out.
 */
#include <gtest/gtest.h>

#include "hub/hubvisibility.h"

namespace
{
    constexpr qint64 kGiB = 1024LL * 1024 * 1024;

    // The default of 10 GiB puts the threshold at the 50 MiB floor, so a record of 60,000,000
    // bytes counts as downloaded and a missing record does not.
    HubModelSpec entry(const char *id, const char *fileName, qint64 size = 10 * kGiB)
    {
        return {.modelId = id, .fileName = fileName, .sizeBytes = size};
    }

    // Fragments of the test's own, so these cases don't change with the built-in data. They are
    // lower case because the names are lowered before the search.
    const HubHideFragments kFragments{{"0.5b", "llama3.2-1b", "llama-3.2-1b", "1.5b"},
                                      {"corvane-pack", "vesko-pack"}};
}

TEST(HubVisibility, DownloadedThresholdIsTheSmallerOfSizeLessSlackAndFiftyMiB)
{
    struct Case
    {
        qint64 sizeBytes;
        std::optional<qint64> recorded;
        bool downloaded;
    };
    // The cases sit on both sides of a boundary. For 4097 bytes the threshold is 1: a record of
    // one byte is enough, no record is not.
    const Case cases[] = {
        {10 * kGiB, 52428800, true},
        {10 * kGiB, 52428799, false},
        {10 * kGiB, std::nullopt, false},
        {4096, std::nullopt, true},   // threshold 0: counts even without a record
        {1000, std::nullopt, true},
        {4097, std::nullopt, false},
        {4097, 1, true},
        {1000000, 995904, true},      // small entry: size less 4 KiB
        {1000000, 995903, false},
    };
    for (const auto &c : cases)
    {
        DownloadedModels downloaded;
        if (c.recorded)
            downloaded.insert(QStringLiteral("m"), *c.recorded);
        // In the failure message -1 stands for a case without a record.
        EXPECT_EQ(isSpecDownloaded(entry("m", "m.gguf", c.sizeBytes), downloaded), c.downloaded)
            << c.sizeBytes << " / " << c.recorded.value_or(-1);
    }
}

TEST(HubVisibility, HideRulesApplyInOrder)
{
    struct Case
    {
        const char *fileName;
        bool downloaded;
        bool downloading;
        const char *loadedPath;
        bool hidden;
    };
    // The same name returns with other states to show which rule wins: the 1.5b leg is hidden
    // though downloaded, but listed while loaded or being fetched. The loaded path in capitals
    // shows that case doesn't matter there. A "-00001-of-00002" name is no split piece, as that
    // rule wants "-part" and digits right before the ending.
    const Case cases[] = {
        {"Qwen3-8B-Q3_K_M.gguf", true, false, nullptr, false},
        {"Qwen3-8B-Q3_K_M.gguf", false, false, nullptr, true},
        {"Qwen3-8B-Q3_K_M.gguf", false, true, nullptr, false},
        {"Qwen3-8B-Q3_K_M.gguf", false, false, "/m/QWEN3-8B-Q3_K_M.GGUF", false},
        {"qwen2.5-1.5b-instruct-q4_k_m.gguf", true, false, nullptr, true},
        {"qwen2.5-1.5b-instruct-q4_k_m.gguf", true, false, "/m/qwen2.5-1.5b-instruct-q4_k_m.gguf", false},
        {"qwen2.5-1.5b-instruct-q4_k_m.gguf", true, true, nullptr, false},
        {"Llama-3.2-1B-x.gguf", true, false, nullptr, true},
        {"qwen2.5-0.5b.gguf", true, false, nullptr, true},
        {"brain.MQ72", true, false, nullptr, true},
        {"brain.mq72", true, true, nullptr, false},
        {"big-part3.gguf", true, false, nullptr, true},
        {"big-PART12.mq72", true, false, nullptr, true},
        {"big-part.gguf", true, false, nullptr, false},       // no digits: not a piece
        {"big-part3.gguf.tmp", true, false, nullptr, false},
        {"Qwen3-235B-A22B-UD-IQ1_S-00001-of-00002.gguf", true, false, nullptr, false},
        {"my-Vesko-Pack-v2.gguf", true, false, nullptr, true},
        {"corvane-pack.gguf", true, false, "/other/model.gguf", true},
    };
    for (const auto &c : cases)
    {
        DownloadedModels downloaded;
        if (c.downloaded)
            downloaded.insert(QStringLiteral("m"), 60000000);
        // The context refers to the records and the fragments without copying them, so both must
        // outlive it.
        const HubVisibilityContext context{
            .downloadedModels = downloaded,
            .downloadingId = c.downloading ? std::optional<QString>(QStringLiteral("m")) : std::nullopt,
            .loadedModelPath = c.loadedPath ? std::optional<QString>(QString::fromUtf8(c.loadedPath)) : std::nullopt,
            .hideFragments = kFragments,
        };
        EXPECT_EQ(isBackgroundOrHiddenSpec(entry("m", c.fileName), context), c.hidden) << c.fileName;
    }
}

TEST(HubVisibility, ShowAllListsEverythingInCatalogueOrder)
{
    HubCatalogue catalogue({entry("hidden_leg", "x-1.5b.gguf"), entry("absent", "absent.gguf"),
                            entry("present", "present.gguf")});
    // This entry gets no record: it leads the full list and is missing from the filtered one.
    catalogue.insertImported(entry("byom_mine", "mine.gguf"));
    catalogue.appendScanned(entry("custom_found", "found.gguf"));

    DownloadedModels downloaded;
    downloaded.insert(QStringLiteral("present"), 60000000);
    downloaded.insert(QStringLiteral("custom_found"), 60000000);
    // Recorded on purpose, so that its name is the only reason left to hide it.
    downloaded.insert(QStringLiteral("hidden_leg"), 60000000);
    const HubVisibilityContext context{.downloadedModels = downloaded, .hideFragments = kFragments};

    QStringList all;
    for (const auto &spec : visibleHubModels(catalogue.entries(), context, true))
        all << spec.modelId;
    EXPECT_EQ(all, (QStringList{"byom_mine", "hidden_leg", "absent", "present", "custom_found"}));

    QStringList shown;
    for (const auto &spec : visibleHubModels(catalogue.entries(), context, false))
        shown << spec.modelId;
    EXPECT_EQ(shown, (QStringList{"present", "custom_found"}));
}

TEST(HubVisibility, NoFixedEntryIsCaughtByThePackFragments)
{
    DownloadedModels everything;
    // Recording the full expected size passes every threshold, so whatever is still hidden below
    // is hidden by its name.
    for (const auto &spec : kVerifiedHubModels().entries())
        everything.insert(spec.modelId, spec.sizeBytes);
    // No fragments are given, so the default applies and the built-in ones are tested against the
    // built-in entries.
    const HubVisibilityContext context{.downloadedModels = everything};
    QStringList shown;
    for (const auto &spec : visibleHubModels(kVerifiedHubModels().entries(), context, false))
        shown << spec.modelId;
    // Downloaded, only the three background legs stay hidden.
    EXPECT_EQ(shown.size(), 12);
    // These three are caught by "0.5b", "llama3.2-1b" and "1.5b" in their file names.
    EXPECT_FALSE(shown.contains(QStringLiteral("qwen25_05b_proxy_q4km")));
    EXPECT_FALSE(shown.contains(QStringLiteral("llama32_1b_q4km")));
    EXPECT_FALSE(shown.contains(QStringLiteral("qwen25_15b_q4km")));
}
