// The models folder scan over sparse files: which files get entries, what is
// recorded, the best model, the one-time seeding of the multi-leg selection,
// and one scan at a time.
#include <QSignalSpy>

#include "hub/hubcatalogue.h"
#include "shell/models/modelsfolderscan.h"
#include "modelfolderfixture.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // Sizes are qint64 so that products such as 60 * kMib have the type of the tables' size
    // column, and 10 * kGib does not overflow a 32-bit int.
    constexpr qint64 kMib = 1048576;
    constexpr qint64 kGib = 1073741824;
    // 50 * 1048576 bytes. The tables use kFloor for the smallest accepted size and kFloor - 1 for
    // the refused one beside it.
    constexpr qint64 kFloor = 52428800;

    // Walks the whole catalogue instead of stopping at the first hit, so a duplicate shows up as
    // 2. The comparison is case-sensitive: "a.GGUF" does not count for "a.gguf".
    qsizetype entriesNamed(const QString &fileName)
    {
        qsizetype count = 0;
        for (const HubModelSpec &spec : kVerifiedHubModels().entries())
            count += spec.fileName == fileName ? 1 : 0;
        return count;
    }

    // "name=bytes" items.
    bool layOut(const ModelFolderFixture &fixture, const QStringList &files)
    {
        for (const QString &file : files)
        {
            // Splits at the last "=", so the file name may contain one itself: "a=b.gguf=1000"
            // gives "a=b.gguf" and 1000 bytes.
            const qsizetype at = file.lastIndexOf(u'=');
            if (!fixture.makeModel(file.left(at), file.mid(at + 1).toLongLong()))
                return false;
        }
        return true;
    }
}

// Each test lays out files in a folder of its own, scans, and then checks two places: the
// catalogue behind kVerifiedHubModels() for an entry's fields, and the state's downloadedModels
// for the measured size by identifier. A scan has to update both consistently.
class TestModelsScan final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this table with the test of the same name without "_data", so the two must be
    // renamed together.
    void onlySizeablePlainGgufFilesGetEntries_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expectedId"); // empty: no entry
        QTest::newRow("one byte below 50 MiB") << u"floor-minus-one.gguf"_s << kFloor - 1 << u"file"_s << QString();
        QTest::newRow("50 MiB") << u"model.gguf"_s << kFloor << u"file"_s << u"custom_model_gguf"_s;
        QTest::newRow("upper-case extension") << u"Big.Model.GGUF"_s << kFloor << u"file"_s
                                              << u"custom_big_model_gguf"_s;
        QTest::newRow("blanks and non-ASCII") << u"mein Modell \u00e4.gguf"_s << 60 * kMib << u"file"_s
                                              << u"custom_mein_modell___gguf"_s;
        // This row and the refused ones after it, apart from the folder, use 60 MiB, well above
        // the floor, so size cannot be what keeps them out.
        QTest::newRow("unfolded piece") << u"x.unfold.gguf"_s << 60 * kMib << u"file"_s << QString();
        QTest::newRow("backbone piece") << u"x.backbone.gguf"_s << 60 * kMib << u"file"_s << QString();
        QTest::newRow("index file") << u"x.mq72"_s << 60 * kMib << u"file"_s << QString();
        QTest::newRow("other extension") << u"weights.bin"_s << 60 * kMib << u"file"_s << QString();
        // The cast is needed because the column holds qint64 and Qt Test checks the type of each
        // value streamed into a row; a plain 0 would be an int. The size itself is not used for a
        // folder.
        QTest::newRow("folder") << u"folder.gguf"_s << qint64(0) << u"dir"_s << QString();
        QTest::newRow("link to a model") << u"link.gguf"_s << 60 * kMib << u"link"_s << QString();
        QTest::newRow("catalogue name in another case") << u"QWEN3-8B-Q3_K_M.GGUF"_s << 60 * kMib << u"file"_s
                                                        << QString();
    }
    void onlySizeablePlainGgufFilesGetEntries()
    {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(QString, kind);
        QFETCH(QString, expectedId);
        ModelFolderFixture fixture;
        if (kind == u"dir")
            QVERIFY(QDir().mkpath(fixture.modelPath(name)));
        else if (kind == u"link")
        {
            // The target lies outside the models folder and is itself large enough with a .gguf
            // name, so the link is the one thing that can disqualify the row.
            const QString target = fixture.sandbox.path() + u"/elsewhere/target.gguf"_s;
            QVERIFY(ModelFolderFixture::makeFile(target, size));
            QVERIFY(QFile::link(target, fixture.modelPath(name)));
        }
        else
            QVERIFY(fixture.makeModel(name, size));

        QVERIFY(fixture.scan());
        if (expectedId.isEmpty())
        {
            // Two checks, because an unwanted entry might carry a changed file name: no catalogue
            // entry has this name, and no identifier recorded by the scan has the "custom_"
            // prefix.
            QCOMPARE(entriesNamed(name), 0);
            for (const auto &[id, bytes] : fixture.state->downloadedModels.entries())
                QVERIFY2(!id.startsWith(u"custom_"_s), qPrintable(id));
        }
        else
        {
            // The pointer is null for an unknown identifier, so it is verified before its fields
            // are read.
            const HubModelSpec *spec = kVerifiedHubModels().findById(expectedId);
            QVERIFY(spec);
            QCOMPARE(spec->fileName, name);
            QCOMPARE(fixture.state->downloadedModels.value(expectedId), size);
        }
        // Case-sensitive names: the catalogue's Qwen3-8B file is not this one.
        QVERIFY(!fixture.state->downloadedModels.contains(u"qwen3_8b_q3km"_s));
    }

    void aFoundFileGetsItsEntryOnceWithItsFields()
    {
        ModelFolderFixture fixture;
        QVERIFY(fixture.makeModel(u"found.gguf"_s, kFloor));
        QVERIFY(fixture.makeModel(u"Big.Found.GGUF"_s, 2 * kGib));
        QVERIFY(fixture.scan());
        // The second scan finds the same files again; the count of 1 below fails if a rescan adds
        // a second entry.
        QVERIFY(fixture.scan());

        QCOMPARE(entriesNamed(u"found.gguf"_s), 1);
        const HubModelSpec *found = kVerifiedHubModels().findById(u"custom_found_gguf"_s);
        QVERIFY(found);
        QCOMPARE(found->title, u"found"_s);
        // 52428800 / 1073741824 is 0.0488, which two decimals round to 0.05.
        QCOMPARE(found->badge, u"0.05 GiB \u2022 LOCAL GGUF"_s);
        QCOMPARE(found->description,
                 u"Discovered in "_s + fixture.modelsDir() + u" \u2014 Ready for Flight Deck Cartridge Routing."_s);
        QCOMPARE(found->sizeBytes, kFloor);
        QVERIFY(found->proxyCapable);
        QVERIFY(found->url.isEmpty());
        // Only the lower-case ".gguf" is removed; 2 GiB is too large to pair.
        const HubModelSpec *big = kVerifiedHubModels().findById(u"custom_big_found_gguf"_s);
        QVERIFY(big);
        QCOMPARE(big->title, u"Big.Found.GGUF"_s);
        QCOMPARE(big->badge, u"2.00 GiB \u2022 LOCAL GGUF"_s);
        QVERIFY(!big->proxyCapable);
    }

    // Names the plain identifier maps alike ("-", "_", "." and other
    // characters all become "_") get identifiers of their own, each with its
    // own size. The first in name order keeps the plain one, so a file alone
    // keeps the identifier it always had; a rescan changes none.
    void namesOfOnePlainIdentifierGetDistinctOnes_data()
    {
        QTest::addColumn<QStringList>("names"); // in name order
        QTest::addColumn<QString>("plainId");
        QTest::newRow("dash and underscore") << QStringList{u"d-u.gguf"_s, u"d_u.gguf"_s} << u"custom_d_u_gguf"_s;
        QTest::newRow("dot and underscore") << QStringList{u"p.q.gguf"_s, u"p_q.gguf"_s} << u"custom_p_q_gguf"_s;
        QTest::newRow("space, dash, underscore")
            << QStringList{u"s t.gguf"_s, u"s-t.gguf"_s, u"s_t.gguf"_s} << u"custom_s_t_gguf"_s;
        QTest::newRow("letters beyond ASCII") << QStringList{u"m\u00e8.gguf"_s, u"m\u00e9.gguf"_s} << u"custom_m__gguf"_s;
    }
    void namesOfOnePlainIdentifierGetDistinctOnes()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, plainId);
        ModelFolderFixture fixture;
        // Sizes differ by 1 MiB per name (60, 61, 62), so a size recorded under a namesake's
        // identifier is noticed.
        for (qsizetype i = 0; i < names.size(); ++i)
            QVERIFY(fixture.makeModel(names.at(i), (60 + i) * kMib));
        QVERIFY(fixture.scan());
        // Collects the identifier given to each file name. The count of 1 checked first guarantees
        // that every name gets a value and that no later entry overwrites it.
        QHash<QString, QString> idOf;
        for (const QString &name : names)
        {
            QCOMPARE(entriesNamed(name), 1);
            for (const HubModelSpec &spec : kVerifiedHubModels().entries())
            {
                if (spec.fileName == name)
                    idOf.insert(name, spec.modelId);
            }
        }
        // Iterating a QHash yields its values, and the set drops equal ones, so the sizes match
        // only if all identifiers differ.
        QCOMPARE(QSet<QString>(idOf.cbegin(), idOf.cend()).size(), names.size());
        // The table lists names in code point order (blank, "-", ".", "_"), which is why the first
        // one is expected to hold the plain identifier.
        QCOMPARE(idOf.value(names.first()), plainId);
        for (qsizetype i = 0; i < names.size(); ++i)
        {
            QVERIFY2(idOf.value(names.at(i)).startsWith(plainId), qPrintable(idOf.value(names.at(i))));
            QCOMPARE(fixture.state->downloadedModels.value(idOf.value(names.at(i))), (60 + i) * kMib);
        }
        QVERIFY(fixture.scan());
        for (const QString &name : names)
            QCOMPARE(entriesNamed(name), 1);
        // A rescan that gave a file a new identifier and kept the old record would make this
        // larger than the number of files.
        QCOMPARE(fixture.state->downloadedModels.size(), names.size());
    }

    // A file that comes later, even one first in name order, never takes
    // the identifier of a file already known.
    void aLaterNamesakeLeavesTheKnownIdentifierAlone()
    {
        ModelFolderFixture fixture;
        QVERIFY(fixture.makeModel(u"late_comer.gguf"_s, 60 * kMib));
        QVERIFY(fixture.scan());
        QVERIFY(kVerifiedHubModels().findById(u"custom_late_comer_gguf"_s));
        QCOMPARE(kVerifiedHubModels().findById(u"custom_late_comer_gguf"_s)->fileName, u"late_comer.gguf"_s);
        // "-" sorts before "_", so this file would take the plain identifier if both had been
        // present at the first scan.
        QVERIFY(fixture.makeModel(u"late-comer.gguf"_s, 70 * kMib));
        QVERIFY(fixture.scan());
        QCOMPARE(kVerifiedHubModels().findById(u"custom_late_comer_gguf"_s)->fileName, u"late_comer.gguf"_s);
        QCOMPARE(fixture.state->downloadedModels.value(u"custom_late_comer_gguf"_s), 60 * kMib);
        // Recomputes the identifier the scan should have chosen, passing the plain one as already
        // taken. This relies on distinctModelId giving the same result for the same name and taken
        // set.
        const QString later = distinctModelId(u"custom_late_comer_gguf"_s, u"late-comer.gguf"_s,
                                              {u"custom_late_comer_gguf"_s});
        QCOMPARE(kVerifiedHubModels().findById(later)->fileName, u"late-comer.gguf"_s);
        QCOMPARE(fixture.state->downloadedModels.value(later), 70 * kMib);
    }

    void catalogueFilesAreMeasuredWhateverTheirSize()
    {
        ModelFolderFixture fixture;
        // 1000 bytes is far below the 50 MiB floor, yet the file is recorded because its name is
        // in the catalogue. The floor still applies to the best model, so none is chosen below.
        QVERIFY(fixture.makeModel(u"llama3.2-1b-instruct-q4_k_m.gguf"_s, 1000));
        // A stale record (an import outside the folder) goes.
        fixture.state->downloadedModels.insert(u"byom_gone_gguf"_s, 5 * kGib);
        QVERIFY(fixture.scan());
        QCOMPARE(fixture.state->downloadedModels.entries(),
                 QList<DownloadedModels::Entry>({{u"llama32_1b_q4km"_s, qint64(1000)}}));
        QVERIFY(!fixture.state->bestModelPath);
    }

    void theBestModelWeighsSizeAndFamily_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("best"); // empty: none
        // The 10 GiB file beats one of 25 GiB through its name; the next row keeps both sizes,
        // drops the family name, and the larger file wins.
        QTest::newRow("30B family bonus") << QStringList{u"Qwen3-30B-A3B-Instruct-2507-Q2_K.gguf=%1"_s.arg(10 * kGib),
                                                         u"other-25g.gguf=%1"_s.arg(25 * kGib)}
                                          << u"Qwen3-30B-A3B-Instruct-2507-Q2_K.gguf"_s;
        QTest::newRow("without the bonus") << QStringList{u"plain-10g.gguf=%1"_s.arg(10 * kGib),
                                                          u"other-25g.gguf=%1"_s.arg(25 * kGib)}
                                           << u"other-25g.gguf"_s;
        QTest::newRow("0.5b never wins") << QStringList{u"qwen2.5-0.5b-instruct-q4_k_m.gguf=%1"_s.arg(30 * kGib),
                                                        u"llama3.2-1b-instruct-q4_k_m.gguf=%1"_s.arg(kFloor)}
                                         << u"llama3.2-1b-instruct-q4_k_m.gguf"_s;
        // The losing file is laid out first, so the order in which files are created does not
        // settle the tie.
        QTest::newRow("tie: the earlier entry") << QStringList{u"qwen2.5-1.5b-instruct-q4_k_m.gguf=%1"_s.arg(100 * kMib),
                                                               u"llama3.2-1b-instruct-q4_k_m.gguf=%1"_s.arg(100 * kMib)}
                                                << u"llama3.2-1b-instruct-q4_k_m.gguf"_s;
        QTest::newRow("below 50 MiB: none") << QStringList{u"llama3.2-1b-instruct-q4_k_m.gguf=%1"_s.arg(kFloor - 1)}
                                            << QString();
    }
    void theBestModelWeighsSizeAndFamily()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, best);
        ModelFolderFixture fixture;
        QVERIFY(layOut(fixture, files));
        QVERIFY(fixture.scan());
        // "No best model" is an unset optional, not an empty path, so it needs its own comparison.
        if (best.isEmpty())
            QCOMPARE(fixture.state->bestModelPath, std::nullopt);
        else
            QCOMPARE(fixture.state->bestModelPath, std::optional(fixture.modelPath(best)));
    }

    void theFirstScanSeedsTheLegsWithinTheBudget_data()
    {
        QTest::addColumn<double>("totalGib");
        QTest::addColumn<QStringList>("legs");
        // Budget = total - 3.5 (all of it available); the 4 GiB model
        // reconciles (charged 1.447), legs 0.417, 0.659 and 0.900 smallest first.
        QTest::newRow("room for two") << 16.0 << QStringList{u"llama32_1b_q4km"_s, u"qwen25_15b_q4km"_s};
        // 5.7 - 3.5 - 1.447 leaves 0.753: the 0.417 leg fits, and the remaining 0.336 is too
        // little for 0.659.
        QTest::newRow("room for one") << 5.7 << QStringList{u"llama32_1b_q4km"_s};
        // The budget of 0.5 would hold the 0.417 leg, but the reconciler is charged first and
        // already exceeds it, so the reconciler becomes the single leg.
        QTest::newRow("no room: the reconciler alone") << 4.0 << QStringList{u"qwen3_8b_q3km"_s};
    }
    void theFirstScanSeedsTheLegsWithinTheBudget()
    {
        QFETCH(double, totalGib);
        QFETCH(QStringList, legs);
        ModelFolderFixture fixture;
        // Memory figures must be set before the first scan, because that scan does the seeding and
        // later ones leave the selection alone.
        fixture.state->totalRamBytes = qint64(totalGib * double(kGib));
        fixture.state->availRamBytes = fixture.state->totalRamBytes;
        QVERIFY(layOut(fixture, {u"Qwen3-8B-Q3_K_M.gguf=%1"_s.arg(4 * kGib),
                                 u"qwen2.5-3b-instruct-q4_k_m.gguf=%1"_s.arg(3 * kGib / 2),
                                 u"qwen2.5-1.5b-instruct-q4_k_m.gguf=%1"_s.arg(kGib),
                                 u"llama3.2-1b-instruct-q4_k_m.gguf=%1"_s.arg(kGib / 2)}));
        QVERIFY(fixture.scan());
        QVERIFY(fixture.state->legsSeeded);
        QCOMPARE(fixture.state->reconcilerId, std::optional(u"qwen3_8b_q3km"_s));
        QCOMPARE(fixture.state->selectedLegIds, legs);

        // Once per run: a larger model found later changes nothing.
        QVERIFY(fixture.makeModel(u"Qwen_Qwen3-30B-A3B-IQ2_XS.gguf"_s, 9 * kGib));
        QVERIFY(fixture.scan());
        // Proves the second scan did see the larger model, so the unchanged selection below is not
        // due to an overlooked file.
        QVERIFY(fixture.state->downloadedModels.contains(u"qwen3_30b_iq2xs"_s));
        QCOMPARE(fixture.state->reconcilerId, std::optional(u"qwen3_8b_q3km"_s));
        QCOMPARE(fixture.state->selectedLegIds, legs);
    }

    // Three requests must give three callbacks but two published scans: the first request starts
    // one, and the two made meanwhile share the next.
    void requestsDuringAScanRunOneMoreScan()
    {
        ModelFolderFixture fixture;
        // Attached before the first request so that no change signal escapes the count.
        QSignalSpy published(fixture.state.get(), &CorvaneMainShellState::changed);
        int done = 0;
        fixture.state->scanDownloadedModels([&done] { ++done; });
        // Made after the first scan began: only a later scan is sure to see it.
        QVERIFY(fixture.makeModel(u"llama3.2-1b-instruct-q4_k_m.gguf"_s, 1000));
        fixture.state->scanDownloadedModels([&done] { ++done; });
        fixture.state->scanDownloadedModels([&done] { ++done; });
        // Spins the event loop until all callbacks have run; the counter they capture by reference
        // has to live until then.
        QTRY_COMPARE(done, 3);
        QCOMPARE(published.size(), 2);
        QVERIFY(fixture.state->downloadedModels.contains(u"llama32_1b_q4km"_s));
    }

    void noScanWithoutASandboxOrAFolder()
    {
        QTemporaryDir temp;
        // Points the system temporary folder at an empty one, so a scan that fell back to it
        // without a sandbox would leave a visible "models" folder there.
        qputenv("TMPDIR", temp.path().toUtf8());
        FakeServices fakes;
        CorvaneMainShellState state(fakes.services());
        state.start();
        state.downloadedModels.insert(u"llama32_1b_q4km"_s, 1000);
        bool done = false;
        state.scanDownloadedModels([&done] { done = true; });
        // Checked without waiting: with no sandbox set, the callback runs before
        // scanDownloadedModels returns.
        QVERIFY(done);
        QVERIFY(!QFileInfo::exists(temp.path() + u"/models"_s));

        // A models folder that cannot be made keeps the last results.
        QVERIFY(ModelFolderFixture::makeFile(temp.path() + u"/not-a-folder"_s, 10));
        // The sandbox path is a regular file, so no folder can be created beneath it.
        state.setSandboxDir(temp.path() + u"/not-a-folder"_s);
        done = false;
        state.scanDownloadedModels([&done] { done = true; });
        // Unlike the case without a sandbox, this one may finish later, so the test waits for the
        // callback before checking that the earlier record survived.
        QTRY_VERIFY(done);
        QCOMPARE(state.downloadedModels.value(u"llama32_1b_q4km"_s), qint64(1000));
        qunsetenv("TMPDIR");
    }
};

// Runs with a QCoreApplication: no display is needed, but there is an event loop for the waiting
// checks.
QTEST_GUILESS_MAIN(TestModelsScan)
#include "testmodelsscan.moc"
