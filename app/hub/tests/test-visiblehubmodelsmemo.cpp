/*
 * Checks that the two memos never give a stale list. Each test changes its inputs step by step,
 * keeps one memo through all the steps, and compares its answer with a walk made afresh from the
 * same inputs. Asking twice after each change covers both the ask that follows a change and the
 * one that follows none. Only the lists are compared, so a memo that walked every time would pass
 * as well.
 */
#include <functional>

#include <gtest/gtest.h>

#include "hub/cataloguelistmemo.h"
#include "hub/visiblehubmodelsmemo.h"

namespace
{
    constexpr qint64 kGiB = 1024LL * 1024 * 1024;

    HubModelSpec entry(const QString &id, qint64 size = 10 * kGiB)
    {
        return {.modelId = id, .fileName = id + QStringLiteral(".gguf"), .sizeBytes = size};
    }

    // The visible-list memo recognises the fragments by their address, so every context here must
    // refer to this one object, or the memo would never get to reuse its list.
    const HubHideFragments kFragments{{"0.5b"}, {"corvane-pack"}};

    struct Inputs
    {
        HubModelList catalogue;
        DownloadedModels downloaded;
        std::optional<QString> downloadingId;
        std::optional<QString> loadedModelPath;
        bool showAll = false;

        // The result refers to this object's records, so it must not outlive the Inputs it came
        // from. The two optional strings are copied.
        HubVisibilityContext context() const
        {
            return {.downloadedModels = downloaded,
                    .downloadingId = downloadingId,
                    .loadedModelPath = loadedModelPath,
                    .hideFragments = kFragments};
        }
    };

    // The file name is included so that a renamed entry shows up as a difference. Sizes are not: a
    // changed size is noticed only when it changes which entries are listed.
    QStringList ids(const HubModelList &list)
    {
        QStringList out;
        for (const HubModelSpec &spec : list)
            out.append(spec.modelId + u':' + spec.fileName);
        return out;
    }
}

// Every way the list's inputs change, one after another: the remembered list
// must be the one a fresh walk gives, after each change and when asked again.
TEST(VisibleHubModelsMemo, FollowsEveryChangeOfItsInputs)
{
    struct Step
    {
        const char *what;
        std::function<void(Inputs &)> change;
    };
    // The changes add up, so their order matters. After "a model recorded" the list is a, b; the
    // record of 1 byte drops a, and d joins b. Setting the size of a to 1 makes its threshold
    // negative, so a returns despite its small record. The rename then hides b, and e, of size 0,
    // is listed without a record.
    const Step steps[] = {
        {"first ask", [](Inputs &) {}},
        {"asked again", [](Inputs &) {}},
        {"a model recorded", [](Inputs &in) { in.downloaded.insert(QStringLiteral("b"), 10 * kGiB); }},
        {"a record's size changed in place", [](Inputs &in) { in.downloaded.insert(QStringLiteral("a"), 1); }},
        {"an entry appended", [](Inputs &in) {
             in.catalogue.append(entry(QStringLiteral("d")));
             in.downloaded.insert(QStringLiteral("d"), 10 * kGiB);
         }},
        {"an entry changed in place", [](Inputs &in) { in.catalogue[0].sizeBytes = 1; }},
        {"an entry's name changed to a hidden one",
         [](Inputs &in) { in.catalogue[1].fileName = QStringLiteral("x-0.5b.gguf"); }},
        {"an entry put first", [](Inputs &in) { in.catalogue.prepend(entry(QStringLiteral("e"), 0)); }},
        {"a download started", [](Inputs &in) { in.downloadingId = QStringLiteral("c"); }},
        {"a model loaded", [](Inputs &in) { in.loadedModelPath = QStringLiteral("/m/c.gguf"); }},
        {"the download ended", [](Inputs &in) { in.downloadingId.reset(); }},
        {"show all on", [](Inputs &in) { in.showAll = true; }},
        {"show all off", [](Inputs &in) { in.showAll = false; }},
        {"records cleared", [](Inputs &in) { in.downloaded.clear(); }},
        {"records replaced by a new set", [](Inputs &in) {
             // A separate set assigned over the old one, so the memo also meets records that were
             // never changed in place.
             DownloadedModels fresh;
             fresh.insert(QStringLiteral("c"), 10 * kGiB);
             fresh.insert(QStringLiteral("d"), 10 * kGiB);
             in.downloaded = fresh;
         }},
        {"the model unloaded", [](Inputs &in) { in.loadedModelPath.reset(); }},
    };

    Inputs in;
    for (const char *id : {"a", "b", "c"})
        in.catalogue.append(entry(QString::fromLatin1(id)));
    in.downloaded.insert(QStringLiteral("a"), 10 * kGiB);

    VisibleHubModelsMemo memo;
    for (const Step &step : steps)
    {
        step.change(in);
        const QStringList fresh = ids(visibleHubModels(in.catalogue, in.context(), in.showAll));
        EXPECT_EQ(ids(memo.visible(in.catalogue, in.context(), in.showAll)), fresh) << step.what;
        // Nothing has changed since the line above, so this ask may be answered from the
        // remembered list.
        EXPECT_EQ(ids(memo.visible(in.catalogue, in.context(), in.showAll)), fresh) << step.what << ", asked again";
    }
}

// The deck's lists made from the catalogue and the records: each change of
// either, in place or by a new copy, gives the list a fresh walk gives.
TEST(CatalogueListMemo, FollowsEveryChangeOfTheEntriesAndTheRecords)
{
    HubModelList catalogue{entry(QStringLiteral("a")), entry(QStringLiteral("b"))};
    DownloadedModels downloaded;
    // Captures by reference, so each call walks the catalogue and records as they are at that
    // moment.
    const auto downloadedOnly = [&] {
        HubModelList out;
        for (const HubModelSpec &spec : catalogue)
            if (isSpecDownloaded(spec, downloaded))
                out.append(spec);
        return out;
    };
    // The lists in turn: none, a, none, b, then b and c, since c has size 0 and needs no record.
    // With its size set to 1, b stays listed even after the records are emptied; the last change
    // leaves only d.
    const std::function<void()> changes[] = {
        [] {},
        [&] { downloaded.insert(QStringLiteral("a"), 10 * kGiB); },
        [&] { downloaded.insert(QStringLiteral("a"), 1); },
        [&] { downloaded.insert(QStringLiteral("b"), 10 * kGiB); },
        [&] { catalogue.append(entry(QStringLiteral("c"), 0)); },
        [&] { catalogue[1].sizeBytes = 1; },
        [&] { downloaded = DownloadedModels(); },
        [&] { catalogue = HubModelList{entry(QStringLiteral("d"), 0)}; },
    };
    CatalogueListMemo memo;
    int step = 0;
    for (const auto &change : changes)
    {
        change();
        EXPECT_EQ(ids(memo.list(catalogue, downloaded, downloadedOnly)), ids(downloadedOnly())) << "step " << step;
        EXPECT_EQ(ids(memo.list(catalogue, downloaded, downloadedOnly)), ids(downloadedOnly())) << "step " << step;
        ++step;
    }
}
