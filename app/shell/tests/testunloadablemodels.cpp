// A model file that cannot load among good ones: the scan finds it and says
// why, no automatic choice takes it (best model, council seed), the deck and
// the hub offer nothing that would load it, a failed load is told in a
// user's words, and deleting the loaded model says so before and after.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "ggufheaderbytes.h"
#include "hub/hubcatalogue.h"
#include "modelfolderfixture.h"
#include "shell/stagingdeck/deckactions.h"
#include "shell/stagingdeck/deckfigures.h"
#include "shell/views/hub/hubmodelrow.h"
#include "worker/workerprotocol.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    constexpr qint64 MiB = 1024 * 1024;
    const QString kJunkId = u"custom_zz_huge_junk_gguf"_s;
    const QString kSmallId = u"custom_good_small_gguf"_s;
    const QString kLargeId = u"custom_good_large_gguf"_s;

    bool makeModelFile(const QString &path, qint64 size, const QByteArray &head)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(head) == head.size() && file.resize(size);
    }

    const HubModelSpec &entry(const QString &modelId)
    {
        const HubModelSpec *found = kVerifiedHubModels().findById(modelId);
        Q_ASSERT(found);
        return *found;
    }

    // Words a user cannot act on: the engine's function names and codes.
    bool soundsInternal(const QString &text)
    {
        return text.contains(u"cv_g72"_s) || text.contains(u"(code"_s) || text.contains(u"corvane_"_s);
    }
}

class TestUnloadableModels final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_folder = std::make_unique<ModelFolderFixture>();
        // The junk file is the largest: by size alone it would be the best
        // model and the council's reconciler.
        QVERIFY(makeModelFile(m_folder->modelPath(u"good-small.gguf"_s), 60 * MiB, ggufHeaderBytes()));
        QVERIFY(makeModelFile(m_folder->modelPath(u"good-large.gguf"_s), 90 * MiB, ggufHeaderBytes()));
        QVERIFY(makeModelFile(m_folder->modelPath(u"zz-huge-junk.gguf"_s), 400 * MiB,
                              QByteArray("<html><body>404 Not Found</body></html>")));
        QVERIFY(m_folder->scan());
    }
    void cleanup() { m_folder.reset(); }

    void theScanKeepsAJunkFileOutOfEveryChoice()
    {
        CorvaneMainShellState &state = *m_folder->state;
        // Shown, with its reason, but never chosen.
        QVERIFY(state.downloadedModels.contains(kJunkId));
        QVERIFY(state.unloadableModels.contains(kJunkId));
        QCOMPARE(state.unloadableModels.size(), 1);
        const QString why = state.unloadableModels.value(kJunkId);
        QVERIFY2(why.contains(u"not a GGUF model file"_s) && !soundsInternal(why), qPrintable(why));
        QCOMPARE(state.bestModelPath.value_or(QString()), m_folder->modelPath(u"good-large.gguf"_s));
        QCOMPARE(state.reconcilerId.value_or(QString()), kLargeId);
        QVERIFY(!state.selectedLegIds.contains(kJunkId));

        // A second scan (a rescan) finds the same.
        QVERIFY(m_folder->scan());
        QVERIFY(state.unloadableModels.contains(kJunkId));
        QCOMPARE(state.bestModelPath.value_or(QString()), m_folder->modelPath(u"good-large.gguf"_s));
    }

    void theDeckNeitherCountsNorOffersIt()
    {
        CorvaneMainShellState &state = *m_folder->state;
        const DeckFigures::ModelCard junk = DeckFigures::modelCard(state, entry(kJunkId), 100.0);
        QVERIFY(!junk.loadable && !junk.soloEnabled && !junk.isReconciler);
        QVERIFY2(junk.line.contains(state.unloadableModels.value(kJunkId)), qPrintable(junk.line));
        QVERIFY(DeckFigures::modelCard(state, entry(kSmallId), 100.0).loadable);

        DeckActions::setReconcilerSelected(state, kJunkId, true);
        QCOMPARE(state.reconcilerId.value_or(QString()), kLargeId);
        DeckActions::setLegSelected(state, kJunkId, true);
        QVERIFY(!state.selectedLegIds.contains(kJunkId));
        DeckActions::soloMount(state, entry(kJunkId));
        QVERIFY(m_folder->fakes.worker->loadCalls.isEmpty());
    }

    void theHubOffersNoLoadAndSaysWhy()
    {
        CorvaneMainShellState &state = *m_folder->state;
        for (const QString &id : {kJunkId, kSmallId})
        {
            HubModelRow row(state, entry(id));
            row.show();
            const auto *load = row.findChild<QPushButton *>(u"loadButton"_s);
            QVERIFY(load && load->isVisibleTo(&row));
            QCOMPARE(load->isEnabled(), id != kJunkId);
            bool saysWhy = false;
            for (const QLabel *label : row.findChildren<QLabel *>())
                saysWhy = saysWhy || label->text().contains(state.unloadableModels.value(kJunkId, u"-"_s));
            QCOMPARE(saysWhy, id == kJunkId);
        }
    }

    // A file whose header passes but which the engine refuses: the banner
    // names the file and says what to do; it is offered no more.
    void aRefusedLoadIsToldInAUsersWords()
    {
        CorvaneMainShellState &state = *m_folder->state;
        const QString small = m_folder->modelPath(u"good-small.gguf"_s);
        m_folder->fakes.worker->sendEvent({{WorkerReply::Field, QString(WorkerReply::LoadError)},
                                           {WorkerKey::Message, u"cv_g72_02 failed (code -2) for "_s + small}});
        QVERIFY(state.statusBanner);
        QVERIFY2(state.statusBanner->startsWith(u"Could not load good-small.gguf."_s) && !soundsInternal(*state.statusBanner),
                 qPrintable(*state.statusBanner));
        QVERIFY(state.unloadableModels.contains(kSmallId));
        // And stays so after a rescan, while the file is there.
        QVERIFY(m_folder->scan());
        QVERIFY(state.unloadableModels.contains(kSmallId));

        // Out of memory is not the file's fault: it stays offered.
        const QString large = m_folder->modelPath(u"good-large.gguf"_s);
        m_folder->fakes.worker->sendEvent({{WorkerReply::Field, QString(WorkerReply::LoadError)},
                                           {WorkerKey::Message, u"cv_g72_02 failed (code -3) for "_s + large}});
        QVERIFY(!soundsInternal(*state.statusBanner));
        QVERIFY(!state.unloadableModels.contains(kLargeId));
        QCOMPARE(state.bestModelPath.value_or(QString()), large);
    }

    void deletingTheLoadedModelSaysSoBeforeAndAfter_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::newRow("loaded") << true;
        QTest::newRow("not loaded") << false;
    }
    void deletingTheLoadedModelSaysSoBeforeAndAfter()
    {
        QFETCH(bool, loaded);
        CorvaneMainShellState &state = *m_folder->state;
        const QString large = m_folder->modelPath(u"good-large.gguf"_s);
        if (loaded)
            state.loadedModel = LoadedModelInfo{.filePath = large};
        const ModelRemovalQuestion question = state.deleteModelQuestion(entry(kLargeId));
        QCOMPARE(question.text.contains(u"loaded now"_s), loaded);
        QSignalSpy notices(&state, &CorvaneMainShellState::noticeRequested);
        state.deleteModel(entry(kLargeId));
        QVERIFY(!QFileInfo::exists(large));
        QCOMPARE(m_folder->fakes.log.calls.contains(u"worker.unloadModel"_s), loaded);
        QCOMPARE(notices.size(), 1);
        const QString notice = notices.first().first().toString();
        QVERIFY2(notice.startsWith(u"Deleted good-large.gguf."_s), qPrintable(notice));
        QCOMPARE(notice.contains(u"unloaded"_s), loaded);
    }

private:
    std::unique_ptr<ModelFolderFixture> m_folder;
};

QTEST_MAIN(TestUnloadableModels)
#include "testunloadablemodels.moc"
