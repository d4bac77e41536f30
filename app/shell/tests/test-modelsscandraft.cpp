// The scan drafted off the UI thread and settled on it gives what composing
// it all at once on the UI thread gave, with the catalogue and the import
// records as they stand when the draft arrives: the same entries in the same
// order, the same records in their order, the same best model.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include "hub/hubcatalogue.h"
#include "shell/models/modelfiletable.h"
#include "shell/models/modelsfolderscan.h"
#include "shell/models/modelsscandraft.h"

using namespace Qt::Literals::StringLiterals;
using namespace ModelFileTable;

namespace
{
    // The composition as the UI thread did it in one pass, kept as the
    // reference the two halves must equal.
    ModelsScanResult composeAtOnce(const ModelsFolderListing &listing, HubCatalogue &catalogue, const QString &folder,
                                   const ImportedModelPaths &importedPaths)
    {
        QSet<QString> known;
        QSet<QString> ids;
        for (const HubModelSpec &spec : catalogue.entries())
        {
            known.insert(spec.fileName.toCaseFolded());
            ids.insert(spec.modelId);
        }
        for (const auto &[name, size] : listing.plainFiles)
        {
            const QString lower = name.toLower();
            const bool listable = lower.endsWith(u".gguf"_s) && size >= kMinModelBytes
                                  && !lower.endsWith(u".unfold.gguf"_s) && !lower.endsWith(u".backbone.gguf"_s);
            const QString folded = name.toCaseFolded();
            if (known.contains(folded) || !listable)
                continue;
            HubModelSpec spec = customModelSpec(name, size, folder);
            spec.modelId = distinctModelId(spec.modelId, name, ids);
            if (catalogue.appendScanned(spec))
            {
                known.insert(folded);
                ids.insert(spec.modelId);
            }
        }
        QHash<QString, qint64> listed;
        for (const auto &[name, size] : listing.plainFiles)
            listed.insert(name, size);

        ModelsScanResult result;
        std::optional<qint64> best;
        for (const HubModelSpec &spec : catalogue.entries())
        {
            if (spec.fileName.toLower().endsWith(u".mq72"_s))
                continue;
            const QString folderPath = folder + u'/' + spec.fileName;
            const bool imported = spec.modelId.startsWith(u"byom_"_s);
            const QString path = imported ? importedPaths.value(spec.modelId) : folderPath;
            std::optional<qint64> size;
            if (imported)
            {
                if (path.isEmpty())
                    continue;
                if (listing.importedSizes.contains(spec.modelId))
                    size = listing.importedSizes.value(spec.modelId);
                else if (QFileInfo(path).isFile())
                    size = QFileInfo(path).size();
            }
            else if (listing.measured.contains(spec.fileName))
                size = listing.measured.value(spec.fileName);
            else if (listed.contains(spec.fileName))
                size = listed.value(spec.fileName);
            else
                size = measureModelFile(folder, spec.fileName);
            if (!size)
                continue;
            result.downloaded.insert(spec.modelId, *size);
            if (path != folderPath || *size < kMinModelBytes || path.toLower().contains(u"0.5b"_s))
                continue;
            const bool big = path.toLower().contains(u"qwen3-30b"_s) || path.toLower().contains(u"gpt-oss-120b"_s)
                             || path.toLower().contains(u"qwen3-next-80b"_s);
            const qint64 score = *size + (big ? kBigFamilyBonusBytes : 0);
            if (!best || score > *best)
            {
                best = score;
                result.bestModelPath = path;
            }
        }
        return result;
    }

    constexpr qint64 kMib = 1048576;

    // Names that meet in every way the scan tells names apart: the same
    // folded name in other cases, one identifier for two names, the
    // catalogue's own names, pieces, index files, small and big files, the
    // big families and the never-best mark, a name the catalogue refuses.
    const QStringList kStems = {u"alpha"_s, u"Alpha"_s, u"ALPHA"_s, u"a b"_s, u"a-b"_s, u"qwen3-30b-mix"_s,
                                u"tiny-0.5b"_s, u"gpt-oss-120b-q"_s, u"stra\u00dfe"_s, u"STRA\u1e9eE"_s,
                                u"mod\u00e8le"_s, u"MOD\u00c8LE"_s, u"line\u0001break"_s, u"zeta"_s};
    const QStringList kSuffixes = {u".gguf"_s, u".GGUF"_s, u".gguf"_s, u".unfold.gguf"_s, u".backbone.gguf"_s,
                                   u".mq72"_s, u".bin"_s};
    const qint64 kSizes[] = {kMinModelBytes - 1, kMinModelBytes, 60 * kMib, 5000 * kMib, 9000 * kMib};

    // One folder, catalogue and import records, and the changes made while
    // the scan's thread drafts; everything drawn from one seed.
    struct ScanWorld
    {
        explicit ScanWorld(unsigned seed)
            : random(seed)
        {
        }

        QString name() { return kStems[pick(kStems.size())] + kSuffixes[pick(kSuffixes.size())]; }
        qint64 size() { return kSizes[pick(std::size(kSizes))]; }
        qsizetype pick(qsizetype count) { return qsizetype(random() % quint64(count)); }
        bool chance(int percent) { return int(random() % 100) < percent; }

        HubModelSpec entry(const QString &prefix, const QString &fileName)
        {
            HubModelSpec spec = customModelSpec(fileName, size(), u"elsewhere"_s);
            spec.modelId = modelIdForFileName(prefix, fileName);
            return spec;
        }

        // An import: its file in the models folder, elsewhere on disk, or
        // gone; measured by the scan's thread or not.
        void importEntry(HubCatalogue &catalogue, ImportedModelPaths &paths, ModelsFolderListing *listing)
        {
            const HubModelSpec spec = entry(QString::fromUtf16(kByomIdPrefix), name());
            if (!catalogue.insertImported(spec))
                return;
            const int where = int(pick(4));
            if (where == 0)
                return; // no longer known
            const QString path = where == 1   ? folder + u'/' + spec.fileName
                                 : where == 2 ? onDisk
                                              : u"/nonexistent-import/"_s + spec.fileName;
            paths.insert(spec.modelId, path);
            if (listing && chance(50))
                listing->importedSizes.insert(spec.modelId, size());
        }

        // Up to count files in the listing, each name once.
        void listSomeFiles(ModelsFolderListing &listing, qsizetype count)
        {
            QSet<QString> listed;
            for (qsizetype i = 0, n = pick(count); i < n; ++i)
            {
                const QString file = name();
                if (!listed.contains(file))
                    listing.plainFiles.append({file, size()});
                listed.insert(file);
            }
        }

        std::mt19937_64 random;
        QString folder;
        QString onDisk; // a real file outside the folder
    };

    void expectSameScan(HubCatalogue &drafted, const ModelsScanResult &settled, HubCatalogue &reference,
                        const ModelsScanResult &composed, unsigned seed)
    {
        ASSERT_EQ(drafted.entries().size(), reference.entries().size()) << "seed " << seed;
        for (qsizetype i = 0; i < drafted.entries().size(); ++i)
            EXPECT_EQ(drafted.entries().at(i), reference.entries().at(i))
                << "seed " << seed << " entry " << i << " " << drafted.entries().at(i).fileName.toStdString();
        EXPECT_EQ(settled.downloaded.entries(), composed.downloaded.entries()) << "seed " << seed;
        EXPECT_EQ(settled.bestModelPath, composed.bestModelPath) << "seed " << seed;
    }

    struct Folders
    {
        Folders()
        {
            // The folder holds files the listing does not: made after it was read.
            models = temp.path() + u"/models"_s;
            QDir().mkpath(models);
            QDir().mkpath(big);
            for (const QString &name : {u"zeta.gguf"_s, u"ALPHA.gguf"_s, u"a-b.GGUF"_s})
            {
                QFile late(models + u'/' + name);
                made = late.open(QIODevice::WriteOnly) && late.resize(70 * kMib) && made;
            }
            QDir().mkpath(QFileInfo(onDisk).absolutePath());
            QFile file(onDisk);
            made = file.open(QIODevice::WriteOnly) && file.resize(80 * kMib) && made;
        }

        QTemporaryDir temp;
        QString models;
        QString big = temp.path() + u"/qwen3-30b-shelf/models"_s; // every path a big family's
        QString onDisk = temp.path() + u"/picked/elsewhere.gguf"_s;
        bool made = true;
    };
}

// Drafted from a copy, settled after the catalogue gained entries at both
// ends and the import records changed: the same as composing it all at once
// with the catalogue and records as they are then.
TEST(ModelsScanDraft, SettlingADraftEqualsComposingAtOnce)
{
    const Folders folders;
    ASSERT_TRUE(folders.made);
    int gainedNamesDropped = 0;
    int importedBest = 0;
    for (unsigned seed = 0; seed < 600; ++seed)
    {
        ScanWorld world(seed);
        world.folder = world.chance(15) ? folders.big : folders.models;
        world.onDisk = folders.onDisk;

        HubModelList fixed;
        for (qsizetype i = 0, n = world.pick(6); i < n; ++i)
            fixed.append(world.entry(u"fixed_"_s, world.name()));
        HubCatalogue catalogue(fixed);
        ImportedModelPaths paths;
        ModelsFolderListing listing;
        listing.folderReady = true;
        // Earlier scans' and imports' entries.
        for (qsizetype i = 0, n = world.pick(4); i < n; ++i)
            catalogue.appendScanned(world.entry(QString::fromUtf16(kCustomIdPrefix), world.name()));
        for (qsizetype i = 0, n = world.pick(3); i < n; ++i)
            world.importEntry(catalogue, paths, &listing);

        world.listSomeFiles(listing, 40);
        for (const HubModelSpec &spec : catalogue.entries())
        {
            if (world.chance(30))
                listing.measured.insert(spec.fileName, world.size());
        }

        const ModelsScanDraft draft =
            draftModelsScan(listing, catalogue.entries(), catalogue.mark(), world.folder);

        // While the draft was made: imports at the front, entries at the
        // end, import records forgotten.
        for (qsizetype i = 0, n = world.pick(4); i < n; ++i)
        {
            if (world.chance(50))
                world.importEntry(catalogue, paths, nullptr);
            else
                catalogue.appendScanned(world.entry(QString::fromUtf16(kCustomIdPrefix), world.name()));
        }
        if (!paths.isEmpty() && world.chance(30))
            paths.remove(paths.keys().at(world.pick(paths.size())));

        HubCatalogue reference = catalogue;
        const ModelsScanResult composed = composeAtOnce(listing, reference, world.folder, paths);
        const qsizetype before = catalogue.entries().size();
        const ModelsScanResult settled = settleModelsScan(listing, draft, catalogue, world.folder, paths);
        expectSameScan(catalogue, settled, reference, composed, seed);

        gainedNamesDropped += int(draft.scanned.size() - (catalogue.entries().size() - before));
        for (auto path = paths.cbegin(); path != paths.cend(); ++path)
            importedBest += composed.bestModelPath == *path ? 1 : 0;
    }
    // The draws reach the cases that tell the halves apart.
    EXPECT_GT(gainedNamesDropped, 0);
    EXPECT_GT(importedBest, 0);
}

// Composing at once (what the full-folder view tests use) is the two halves
// back to back.
TEST(ModelsScanDraft, ComposingAtOnceIsTheHalvesBackToBack)
{
    const Folders folders;
    ASSERT_TRUE(folders.made);
    for (unsigned seed = 0; seed < 200; ++seed)
    {
        ScanWorld world(seed);
        world.folder = folders.models;
        world.onDisk = folders.onDisk;
        HubCatalogue catalogue;
        ImportedModelPaths paths;
        ModelsFolderListing listing;
        listing.folderReady = true;
        for (qsizetype i = 0, n = world.pick(3); i < n; ++i)
            world.importEntry(catalogue, paths, &listing);
        world.listSomeFiles(listing, 30);
        HubCatalogue reference = catalogue;
        const ModelsScanResult composed = composeAtOnce(listing, reference, world.folder, paths);
        const ModelsScanResult atOnce = composeModelsScan(listing, catalogue, world.folder, paths);
        expectSameScan(catalogue, atOnce, reference, composed, seed);
    }
}

// The scan's thread drafts from its own copy while the UI thread changes the
// catalogue (each change detaches the catalogue from the copy): nothing is
// shared but what implicit sharing guards, and the result is still exact.
TEST(ModelsScanDraft, DraftsOnAnotherThreadWhileTheCatalogueChanges)
{
    const Folders folders;
    ASSERT_TRUE(folders.made);
    ScanWorld world(7);
    world.folder = folders.models;
    world.onDisk = folders.onDisk;
    HubCatalogue catalogue;
    for (int i = 0; i < 2000; ++i)
        catalogue.appendScanned(world.entry(QString::fromUtf16(kCustomIdPrefix), u"known-%1.gguf"_s.arg(i)));
    ModelsFolderListing listing;
    listing.folderReady = true;
    for (int i = 0; i < 3000; ++i)
        listing.plainFiles.append({(i % 3 ? u"new-%1.gguf"_s : u"KNOWN-%1.gguf"_s).arg(i), world.size()});
    ImportedModelPaths paths;
    for (unsigned round = 0; round < 8; ++round)
    {
        ModelsScanDraft draft;
        std::thread drafting([&draft, &listing, folder = world.folder, copy = catalogue.entries(),
                              mark = catalogue.mark()] { draft = draftModelsScan(listing, copy, mark, folder); });
        for (int i = 0; i < 20; ++i)
        {
            world.importEntry(catalogue, paths, nullptr);
            catalogue.appendScanned(world.entry(QString::fromUtf16(kCustomIdPrefix), world.name()));
            for (const HubModelSpec &spec : catalogue.entries())
                ASSERT_FALSE(spec.fileName.isEmpty());
        }
        drafting.join();
        HubCatalogue reference = catalogue;
        const ModelsScanResult composed = composeAtOnce(listing, reference, world.folder, paths);
        const ModelsScanResult settled = settleModelsScan(listing, draft, catalogue, world.folder, paths);
        expectSameScan(catalogue, settled, reference, composed, round);
    }
}
