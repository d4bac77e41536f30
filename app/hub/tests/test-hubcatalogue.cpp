/*
 * Checks the catalogue from its JSON data to the process-wide list. The built-in data is parsed
 * and held against a fixed table, a catalogue is extended at both ends and searched, and small
 * hand-made texts show what parseVerifiedCatalogue refuses. Those texts come from catalogueWith,
 * which puts model objects into an otherwise valid frame, so a refusal is due to the models and
 * not to the frame.
 */
#include <gtest/gtest.h>

#include "common/barefilename.h"
#include "hub/hubcatalogue.h"

namespace
{
    // A null fileName leaves the exact name out of the comparison; the other columns are still
    // checked for that row.
    struct FixedRow
    {
        const char *modelId;
        const char *fileName;
        qint64 sizeBytes;
        bool proxyCapable;
    };

    // The fixed entries in their order; the order decides the scan's ranking
    // and the hub's listing. A contract, checked as it stands: ids are what
    // saved sessions and settings name, file names and byte sizes are what a
    // finished download is found by on disk and measured against.
    const FixedRow kFixedRows[] = {
        {"qwen25_05b_proxy_q4km", "qwen2.5-0.5b-instruct-q4_k_m.gguf", 397808960, true},
        {"llama32_1b_q4km", "llama3.2-1b-instruct-q4_k_m.gguf", 807694144, true},
        {"qwen25_15b_q4km", "qwen2.5-1.5b-instruct-q4_k_m.gguf", 986048512, true},
        {"qwen25_3b_q4km", "qwen2.5-3b-instruct-q4_k_m.gguf", 1929903008, false},
        {"granite_3b_moe_q2k", "granite-3.1-3b-a800m-instruct-Q2_K.gguf", 1241368128, true},
        {"olmoe_7b_q3km", "olmoe-1b-7b-0924-instruct-q3_k_m.gguf", 3343929824, false},
        {"qwen3_8b_q3km", "Qwen3-8B-Q3_K_M.gguf", 4124161856, false},
        {"qwen3_30b_iq2xs", "Qwen_Qwen3-30B-A3B-IQ2_XS.gguf", 9141365408, false},
        {"qwen3_30b_2507_q2k", "Qwen3-30B-A3B-Instruct-2507-Q2_K.gguf", 11258085792, false},
        {"gpt_oss_20b_q2k", nullptr, 11467269312, false},
        {"qwen25_coder_7b_q4km", "qwen2.5-coder-7b-instruct-q4_k_m.gguf", 4683073536, false},
        {"qwen25_coder_14b_q2k", "Qwen2.5-Coder-14B-Instruct-Q2_K.gguf", 5770497440, false},
        {"qwen3_coder_30b_q2kl", "Qwen3-Coder-30B-A3B-Instruct-Q2_K_L.gguf", 11331542176, false},
        {"qwen3_235b_iq1s", "Qwen3-235B-A22B-UD-IQ1_S-00001-of-00002.gguf", 89128960000, false},
        {"kimi_k2_1000b_tq1", "Kimi-K2-Instruct-UD-TQ1_0-00001-of-00005.gguf", 263066746880, false},
    };

    // The argument is pasted between the brackets of the array, so it may also hold several
    // objects with commas between them, as the duplicate check needs.
    QByteArray catalogueWith(const char *model)
    {
        return QByteArray(R"({"models":[)") + model
            + R"(],"hiddenNameFragments":{"backgroundLegs":["0.5b"],"systemPacks":["x-pack"]}})";
    }

    // The entry that parses. The refused ones in RejectsDataOfTheWrongShape each differ from it in
    // one point, so each stands for one rule.
    const char *const kGoodModel = R"({"modelId":"m","title":"T","badge":"B","description":"D",)"
                                   R"("fileName":"m.gguf","url":"https://h/m.gguf","sizeBytes":100,"proxyCapable":false})";
}

TEST(HubCatalogue, BuiltInDataHoldsTheFifteenEntriesInOrder)
{
    // The unscrambler is needed here: the built-in data holds scrambled texts, and parsing it
    // without one throws.
    const VerifiedCatalogueData data = parseVerifiedCatalogue(builtInCatalogueJson(), uiStringUnscrambler);
    // Stops the test on a different count, since the loop below indexes the parsed list by the
    // table's rows.
    ASSERT_EQ(data.models.size(), std::size(kFixedRows));
    for (size_t i = 0; i < std::size(kFixedRows); ++i)
    {
        const HubModelSpec &spec = data.models[static_cast<qsizetype>(i)];
        const FixedRow &row = kFixedRows[i];
        EXPECT_EQ(spec.modelId.toStdString(), row.modelId);
        if (row.fileName)
        {
            EXPECT_EQ(spec.fileName.toStdString(), row.fileName);
        }
        EXPECT_EQ(spec.sizeBytes, row.sizeBytes) << row.modelId;
        EXPECT_EQ(spec.proxyCapable, row.proxyCapable) << row.modelId;
        EXPECT_FALSE(spec.title.isEmpty());
        EXPECT_FALSE(spec.badge.isEmpty());
        EXPECT_FALSE(spec.description.isEmpty());
        EXPECT_TRUE(isBareFileName(spec.fileName)) << row.modelId;
        // Only the two split models point at a repository page; the hub offers
        // the download exactly for addresses ending in ".gguf".
        EXPECT_EQ(spec.url.endsWith(u".gguf"), i < 13) << row.modelId;
        EXPECT_TRUE(spec.url.startsWith(u"https://huggingface.co/")) << row.modelId;
        // Every downloadable entry but the second is fetched under its own name.
        if (i < 13 && i != 1)
        {
            // For entry 1 the name at the address differs from the name on disk, so a file name
            // can't in general be taken from the address.
            EXPECT_TRUE(spec.url.endsWith(u"/resolve/main/" + spec.fileName)) << row.modelId;
        }
    }
    // Index 9 is the row without a name in the table, so only the ending of its name is checked,
    // and below that the data doesn't show it in clear.
    EXPECT_TRUE(data.models[9].fileName.endsWith(u".gguf"));
    // The scrambled texts are not in the data file as clear text.
    EXPECT_FALSE(builtInCatalogueJson().contains(data.models[9].fileName.toUtf8()));
    EXPECT_FALSE(builtInCatalogueJson().contains(data.models[0].url.toUtf8()));
    // The leg fragments are compared exactly and in order, the pack fragments only by their
    // number. A change to either list in the data has to be matched here.
    EXPECT_EQ(data.hideFragments.backgroundLegs,
              (QStringList{"0.5b", "llama3.2-1b", "llama-3.2-1b", "1.5b"}));
    EXPECT_EQ(data.hideFragments.systemPacks.size(), 5);
}

TEST(HubCatalogue, ProcessWideListGrowsAtBothEnds)
{
    HubCatalogue &catalogue = kVerifiedHubModels();
    ASSERT_EQ(catalogue.entries().size(), 15);
    // Two calls give the same object, not two equal ones, so an entry added through one caller is
    // seen by the others.
    EXPECT_EQ(&catalogue, &kVerifiedHubModels());

    // The additions go to a catalogue of the test's own. Made on the process-wide one they would
    // stay there for other tests in the same run, which count on fifteen entries.
    HubCatalogue local(catalogue.entries());
    EXPECT_TRUE(local.appendScanned({.modelId = "custom_a", .fileName = "a.gguf", .sizeBytes = 60000000}));
    EXPECT_TRUE(local.insertImported({.modelId = "byom_b", .fileName = "b.gguf", .sizeBytes = 70000000}));
    // Names with a path in them are refused, with a slash as well as with a backslash, whichever
    // of the two the platform uses. The count below confirms that neither went in: 15 and the two
    // accepted ones make 17.
    EXPECT_FALSE(local.appendScanned({.modelId = "custom_c", .fileName = "../c.gguf"}));
    EXPECT_FALSE(local.insertImported({.modelId = "byom_d", .fileName = "sub\\d.gguf"}));
    ASSERT_EQ(local.entries().size(), 17);
    // Imported entries go to the front and scanned ones to the end, so the fixed entries keep
    // their order between them.
    EXPECT_EQ(local.entries().front().modelId, QStringLiteral("byom_b"));
    EXPECT_EQ(local.entries().back().modelId, QStringLiteral("custom_a"));
    ASSERT_NE(local.findById(QStringLiteral("qwen3_8b_q3km")), nullptr);
    EXPECT_EQ(local.findById(QStringLiteral("missing")), nullptr);
}

TEST(HubCatalogue, RejectsDataOfTheWrongShape)
{
    // In order: a name that leads out of the folder, a plain http address, a size written as text,
    // a size of zero, a missing key and an unknown key. The last two mean that a new field must be
    // added to the parser and the data together.
    const char *const bad[] = {
        R"({"modelId":"m","title":"T","badge":"B","description":"D","fileName":"../m.gguf","url":"https://h/m.gguf","sizeBytes":100,"proxyCapable":false})",
        R"({"modelId":"m","title":"T","badge":"B","description":"D","fileName":"m.gguf","url":"http://h/m.gguf","sizeBytes":100,"proxyCapable":false})",
        R"({"modelId":"m","title":"T","badge":"B","description":"D","fileName":"m.gguf","url":"https://h/m.gguf","sizeBytes":"100","proxyCapable":false})",
        R"({"modelId":"m","title":"T","badge":"B","description":"D","fileName":"m.gguf","url":"https://h/m.gguf","sizeBytes":0,"proxyCapable":false})",
        R"({"modelId":"m","title":"T","badge":"B","description":"D","fileName":"m.gguf","url":"https://h/m.gguf","sizeBytes":100})",
        R"({"modelId":"m","title":"T","badge":"B","description":"D","fileName":"m.gguf","url":"https://h/m.gguf","sizeBytes":100,"proxyCapable":false,"extra":1})",
    };
    for (const char *model : bad)
        EXPECT_THROW(parseVerifiedCatalogue(catalogueWith(model)), CatalogueError) << model;

    // Either copy would parse alone; it is the repetition that makes the whole text fail instead
    // of one copy being dropped.
    const QByteArray duplicate = QByteArray(kGoodModel) + "," + kGoodModel;
    EXPECT_THROW(parseVerifiedCatalogue(catalogueWith(duplicate.constData())), CatalogueError);
    EXPECT_THROW(parseVerifiedCatalogue("not json"), CatalogueError);
    EXPECT_THROW(parseVerifiedCatalogue(builtInCatalogueJson()), CatalogueError); // scrambled, no unscrambler
    // The counter-check: the frame and the good entry do parse, so the throws above come from what
    // was changed.
    EXPECT_EQ(parseVerifiedCatalogue(catalogueWith(kGoodModel)).models.size(), 1);
}

TEST(HubCatalogue, ScrambledTextsGoThroughTheUnscrambler)
{
    // A text may be given as an object with an array of byte values in place of a string; the
    // parser hands those bytes to the unscrambler.
    const char *model = R"({"modelId":"m","title":"T","badge":"B","description":"D",)"
                        R"("fileName":{"scrambled":[109,46,103,103,117,102]},"url":"https://h/m.gguf",)"
                        R"("sizeBytes":100,"proxyCapable":false})";
    // Without an unscrambler the parse throws, rather than giving an entry with an empty or
    // unreadable name.
    EXPECT_THROW(parseVerifiedCatalogue(catalogueWith(model)), CatalogueError);

    // Returns the stored bytes as they are, so the name expected below shows that the parser
    // passes them on complete and in order.
    const auto identity = [](QByteArrayView stored) { return QString::fromUtf8(stored); };
    EXPECT_EQ(parseVerifiedCatalogue(catalogueWith(model), identity).models.front().fileName, QStringLiteral("m.gguf"));

    // An unscrambled name is checked like any other.
    const auto toPath = [](QByteArrayView) { return QStringLiteral("../m.gguf"); };
    EXPECT_THROW(parseVerifiedCatalogue(catalogueWith(model), toPath), CatalogueError);
}
