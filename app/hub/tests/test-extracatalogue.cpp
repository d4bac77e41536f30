/*
 * Writes small catalogue files and checks how many entries readExtraCatalogue takes from each,
 * next to a built-in list of one. The text helpers build on each other: entry writes one model,
 * catalogueOf wraps a list of them, and the other two make a list of one or of a chosen count.
 * Each case has a temporary folder of its own, so nothing is left over from the case before.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "hub/extracatalogue.h"

namespace
{
    QByteArray entry(const QByteArray &modelId, const char *url)
    {
        return R"({"modelId": ")" + modelId
               + R"(", "title": "Peer model", "badge": "8 MiB", "description": "From a local peer.",
                   "fileName": "peer.gguf", "url": ")"
               + url + R"(", "sizeBytes": 8388608, "proxyCapable": false})";
    }

    QByteArray catalogueOf(const QByteArrayList &entries)
    {
        return R"({"models": [)" + entries.join(',')
               + R"(], "hiddenNameFragments": {"backgroundLegs": [], "systemPacks": []}})";
    }

    QByteArray catalogueWith(const char *modelId, const char *url)
    {
        return catalogueOf({entry(modelId, url)});
    }

    // The running number keeps the identifiers apart ("peer_0", "peer_1"), so only the count can
    // decide these cases.
    QByteArray catalogueOfCount(qsizetype count)
    {
        QByteArrayList entries;
        for (qsizetype i = 0; i < count; ++i)
            entries.append(entry("peer_" + QByteArray::number(i), "https://127.0.0.1:8443/files/peer.gguf"));
        return catalogueOf(entries);
    }

    const HubModelList kBuiltIn = {HubModelSpec{.modelId = "known", .title = "Known", .fileName = "known.gguf"}};
}

TEST(ExtraCatalogue, AddsValidEntriesOnly)
{
    struct Case
    {
        const char *name;
        QByteArray text; // empty: no file at all
        qsizetype added;
    };
    // One entry over the cap costs the whole file, not just the surplus. The size case is valid
    // JSON followed by spaces, so its length alone is the reason to refuse it.
    const Case cases[] = {
        {"a new https entry", catalogueWith("peer", "https://127.0.0.1:8443/files/peer.gguf"), 1},
        {"an identifier already listed", catalogueWith("known", "https://127.0.0.1:8443/files/peer.gguf"), 0},
        {"a plain http address", catalogueWith("peer", "http://127.0.0.1:8080/files/peer.gguf"), 0},
        {"not JSON", "{models", 0},
        {"no file", {}, 0},
        {"as many entries as the cap", catalogueOfCount(kExtraCatalogueMaxEntries), kExtraCatalogueMaxEntries},
        {"one entry more than the cap", catalogueOfCount(kExtraCatalogueMaxEntries + 1), 0},
        {"above the size cap", catalogueWith("peer", "https://127.0.0.1:8443/files/peer.gguf")
                                   + QByteArray(kExtraCatalogueMaxBytes, ' '), 0},
    };
    for (const Case &c : cases)
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("extra.json");
        if (!c.text.isEmpty())
        {
            // Leaving this block closes the file and flushes it, which must happen before the
            // reader opens the same path.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.text);
        }
        const HubModelList extra = readExtraCatalogue(path, kBuiltIn);
        EXPECT_EQ(extra.size(), c.added) << c.name;
        if (c.added >= 1)
        {
            EXPECT_TRUE(extra[0].modelId.startsWith(u"peer")) << c.name;
            EXPECT_EQ(extra[0].sizeBytes, 8388608) << c.name;
        }
    }
}
