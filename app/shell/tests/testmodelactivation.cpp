// Model activation (index twins, fallbacks, the automatic secondary model),
// the secondary model by hand, deletion and import, against the fake worker
// controller and device channel.
#include <QSignalSpy>
#include <QFile>
#include <QTextDocument>

#include <sys/stat.h>

#include "common/errorhooks.h"
#include "hub/hubcatalogue.h"
#include "shell/models/modelremoval.h"
#include "modelfolderfixture.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // Both units are 64-bit so that products stay exact: 2 * kGib is 2147483648, one more than a
    // 32-bit int can hold.
    constexpr qint64 kMib = 1048576;
    constexpr qint64 kGib = 1073741824;
    const QString kCoder = u"qwen2.5-coder-0.5b-instruct-q4_k_m.gguf"_s;
    const QString kTiny = u"qwen2.5-0.5b-instruct-q4_k_m.gguf"_s;
    const QString k3b = u"qwen2.5-3b-instruct-q4_k_m.gguf"_s;

    // The type goes in last, so it replaces a "type" entry already in the map.
    QVariantMap reply(const QString &type, QVariantMap more = {})
    {
        more.insert(u"type"_s, type);
        return more;
    }

    // Covers only the successful answer; tests of other kinds fill in a DeviceReply themselves.
    DeviceReply pickerReply(const QVariant &value)
    {
        DeviceReply answer;
        answer.kind = DeviceReply::Kind::Success;
        answer.value = value;
        return answer;
    }

    // Only the path is set, which is what these tests compare; the other fields keep their
    // defaults.
    LoadedProxyInfo proxyAt(const QString &path)
    {
        LoadedProxyInfo info;
        info.filePath = path;
        return info;
    }

    LoadedModelInfo modelAt(const QString &path)
    {
        LoadedModelInfo info;
        info.filePath = path;
        return info;
    }

    // Imports `path` as if the user picked it in the file dialog.
    bool importPicked(ModelFolderFixture &fixture, const QString &path)
    {
        // deviceChannel() is called before the fake channel gets its reply, here and in each test
        // that sets one itself. Keep that order.
        fixture.state->deviceChannel();
        fixture.fakes.channel->replies.insert(u"pickLocalGgufFile"_s,
                                              pickerReply(QVariantMap{{u"ok"_s, true}, {u"path"_s, path}}));
        // The import ends asynchronously, so this waits up to five seconds for its callback. True
        // means that the import has ended, not that a model was added: the callback also comes
        // after a cancelled pick.
        bool done = false;
        fixture.state->importByomLocalGguf([&done] { done = true; });
        return QTest::qWaitFor([&done] { return done; }, 5000);
    }

    // The two prefixes cover main and secondary models alike and keep the order of the calls, so a
    // test can demand that an unload comes before a load. Other logged calls are left out.
    QStringList workerCalls(const CallLog &log)
    {
        QStringList calls;
        for (const QString &call : log.calls)
        {
            if (call.startsWith(u"worker.load"_s) || call.startsWith(u"worker.unload"_s))
                calls.append(call);
        }
        return calls;
    }
}

// Each row builds its own fixture and so its own folder and shell. The catalogue, however, is
// reached through a free function, so tests look up entries by names of their own or compare the
// count with the one taken before.
class TestModelActivation final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before each data row as well as each plain test, so every one of them
    // starts with the error hooks reset.
    void init() { ErrorHooks::resetForTesting(); }

    void activationResolvesThePathAndPairsASecondaryModel_data()
    {
        // Files: "name=bytes" in the models folder ("/" makes a path outside).
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<qint64>("availMib");
        QTest::addColumn<QString>("loadedProxy"); // empty: none; a name in the models folder
        QTest::addColumn<QString>("input");       // a name in the models folder, or "/"-path outside
        QTest::addColumn<QString>("loaded");      // empty: nothing sent
        QTest::addColumn<QString>("autoProxy");   // empty: none
        QTest::addColumn<QStringList>("calls");

        // What most rows expect: a single load and no unload.
        const QStringList load{u"worker.loadModel"_s};
        const QString main2g = u"big-main.gguf=%1"_s.arg(2 * kGib);
        // Two models lie in the folder, and the 3B one must be taken rather than the 1B one.
        QTest::newRow("missing: the 3B fallback")
            << QStringList{k3b + u"=1000"_s, u"llama3.2-1b-instruct-q4_k_m.gguf=1000"_s} << 0ll << QString()
            << u"gone.gguf"_s << k3b << QString() << load;
        QTest::newRow("missing, no fallback") << QStringList{} << 0ll << QString() << u"gone.gguf"_s << QString()
                                              << QString() << QStringList{};
        // The index is recognised whatever the case of its ending, and the .gguf file with the
        // same base name is loaded in its place.
        QTest::newRow("upper-case index with a twin")
            << QStringList{u"m.MQ72=10"_s, u"m.gguf=1000"_s} << 0ll << QString() << u"m.MQ72"_s << u"m.gguf"_s
            << QString() << load;
        // The file exists but has no .gguf file beside it, so its own path goes to the worker
        // unchanged.
        QTest::newRow("index without twin or fallback: sent as it is")
            << QStringList{u"solo.mq72=10"_s} << 0ll << QString() << u"solo.mq72"_s << u"solo.mq72"_s << QString()
            << load;
        QTest::newRow("blanks and non-ASCII, outside the folder")
            << QStringList{u"/my m\u00f6del.gguf=1000"_s} << 0ll << QString() << u"/my m\u00f6del.gguf"_s
            << u"/my m\u00f6del.gguf"_s << QString() << load;
        // This row and the next three walk the limits of the automatic pairing. It sits on all of
        // them: exactly 4300 MiB free, a main model of exactly 2 GiB and a candidate one byte over
        // 100 MiB. Here a pair is made.
        QTest::newRow("4300 MiB free, 2 GiB main, candidate 100 MiB + 1")
            << QStringList{main2g, kCoder + u"=%1"_s.arg(100 * kMib + 1)} << 4300ll << QString()
            << u"big-main.gguf"_s << u"big-main.gguf"_s << kCoder << load;
        // One MiB less free memory and the main model is loaded alone, so 4300 MiB is the least
        // that allows a pair.
        QTest::newRow("4299 MiB free") << QStringList{main2g, kCoder + u"=%1"_s.arg(100 * kMib + 1)} << 4299ll
                                       << QString() << u"big-main.gguf"_s << u"big-main.gguf"_s << QString() << load;
        // One byte short of 2 GiB, the main model gets no partner.
        QTest::newRow("main 2 GiB - 1")
            << QStringList{u"big-main.gguf=%1"_s.arg(2 * kGib - 1), kCoder + u"=%1"_s.arg(100 * kMib + 1)} << 4300ll
            << QString() << u"big-main.gguf"_s << u"big-main.gguf"_s << QString() << load;
        // A candidate has to be larger than 100 MiB, not just as large. The first one is passed
        // over at exactly that size, and the search goes on to the next name.
        QTest::newRow("candidate of exactly 100 MiB: the next one")
            << QStringList{main2g, kCoder + u"=%1"_s.arg(100 * kMib), kTiny + u"=%1"_s.arg(100 * kMib + 1)} << 4300ll
            << QString() << u"big-main.gguf"_s << u"big-main.gguf"_s << kTiny << load;
        // The same file can't stay loaded as the secondary model while it becomes the main one.
        // Once it is unloaded, the secondary place is free and the candidate is paired as usual.
        QTest::newRow("activating the loaded secondary model unloads it first")
            << QStringList{main2g, kCoder + u"=%1"_s.arg(100 * kMib + 1)} << 4300ll << u"big-main.gguf"_s
            << u"big-main.gguf"_s << u"big-main.gguf"_s << kCoder
            << QStringList{u"worker.unloadProxy"_s, u"worker.loadModel"_s};
        // A secondary model that is already loaded is left as it is: no unload is sent, and no
        // automatic path goes along with the load.
        QTest::newRow("another secondary model loaded: none paired")
            << QStringList{main2g, kCoder + u"=%1"_s.arg(100 * kMib + 1)} << 4300ll << kCoder << u"big-main.gguf"_s
            << u"big-main.gguf"_s << QString() << load;
    }
    void activationResolvesThePathAndPairsASecondaryModel()
    {
        QFETCH(QStringList, files);
        QFETCH(qint64, availMib);
        QFETCH(QString, loadedProxy);
        QFETCH(QString, input);
        QFETCH(QString, loaded);
        QFETCH(QString, autoProxy);
        QFETCH(QStringList, calls);
        ModelFolderFixture fixture;
        // A leading slash puts the file under the sandbox but outside the models folder; any other
        // name goes into the models folder. Inputs and expected paths pass through the same
        // function, so they can be compared as they are.
        const auto pathOf = [&](const QString &name) {
            return name.startsWith(u'/') ? fixture.sandbox.path() + name : fixture.modelPath(name);
        };
        for (const QString &file : files)
        {
            // Splitting at the last equals sign leaves any earlier one in the name. "m.MQ72=10"
            // becomes the name "m.MQ72" with 10 bytes.
            const qsizetype at = file.lastIndexOf(u'=');
            QVERIFY(ModelFolderFixture::makeFile(pathOf(file.left(at)), file.mid(at + 1).toLongLong()));
        }
        CorvaneMainShellState &state = *fixture.state;
        state.availRamBytes = availMib * kMib;
        if (!loadedProxy.isEmpty())
            state.loadedProxy = proxyAt(pathOf(loadedProxy));
        // With a banner already standing, the end of the test can tell a cleared or replaced
        // banner from one that was never touched.
        state.statusBanner = u"old banner"_s;

        // The blanks and the tab around the path must be trimmed. The refusal banner checked below
        // holds the bare path as well.
        const bool sent = state.activateModelPath(u"  "_s + pathOf(input) + u"\t"_s);
        QCOMPARE(workerCalls(fixture.fakes.log), calls);
        QCOMPARE(sent, !loaded.isEmpty());
        // A refused activation has no load call to look at, so the row ends here, before first()
        // is asked of an empty list.
        if (loaded.isEmpty())
        {
            QCOMPARE(state.statusBanner, std::optional(u"File not found: "_s + pathOf(input)));
            QVERIFY(!state.modelLoading);
            return;
        }
        QCOMPARE(fixture.fakes.worker->loadCalls.size(), 1);
        const auto &call = fixture.fakes.worker->loadCalls.first();
        QCOMPARE(call.path, pathOf(loaded));
        QCOMPARE(call.odirectMode, state.odirectMode);
        // Without a partner the worker must get no value at all, not an empty path.
        QCOMPARE(call.autoProxyPath, autoProxy.isEmpty() ? std::nullopt : std::optional(pathOf(autoProxy)));
        QVERIFY(state.modelLoading);
        QCOMPARE(state.proxyLoading, !autoProxy.isEmpty());
        QCOMPARE(state.statusBanner, std::nullopt);
    }

    void activationIsRefusedWhileBusy_data()
    {
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("generating");
        QTest::addColumn<QString>("path");
        QTest::newRow("a model loads") << true << false << u"m.gguf"_s;
        QTest::newRow("a turn runs") << false << true << u"m.gguf"_s;
        QTest::newRow("blank path") << false << false << u"  \n"_s;
    }
    void activationIsRefusedWhileBusy()
    {
        QFETCH(bool, loading);
        QFETCH(bool, generating);
        QFETCH(QString, path);
        ModelFolderFixture fixture;
        QVERIFY(fixture.makeModel(u"m.gguf"_s, 1000));
        fixture.state->modelLoading = loading;
        fixture.state->generating = generating;
        // A blank path is passed on as it is, because modelPath() would put the folder in front
        // and make it a real path.
        QVERIFY(!fixture.state->activateModelPath(path.trimmed().isEmpty() ? path : fixture.modelPath(path)));
        QCOMPARE(workerCalls(fixture.fakes.log), QStringList());
        // These refusals are silent, unlike a missing file, which sets a banner.
        QCOMPARE(fixture.state->statusBanner, std::nullopt);
    }

    void theTemporaryFolderIsNeverSearched()
    {
        QTemporaryDir temp;
        // On Unix, Qt takes its temporary folder from TMPDIR. It is set before the shell is built,
        // so any lookup made while starting would see it too.
        qputenv("TMPDIR", temp.path().toUtf8());
        // This is the file the fallback would choose. If a "models" folder under the temporary
        // folder were searched, the activation below would find it and succeed.
        QVERIFY(ModelFolderFixture::makeFile(temp.path() + u"/models/"_s + k3b, 1000));
        // The fakes are declared before the shell so that they are destroyed after it.
        FakeServices fakes;
        CorvaneMainShellState state(fakes.services());
        state.start();
        QVERIFY(!state.activateModelPath(temp.path() + u"/models/gone.gguf"_s));
        qunsetenv("TMPDIR");
        QCOMPARE(workerCalls(fakes.log), QStringList());
    }

    // A secondary model that fails to load may bring no reply of its own. The wait therefore lasts
    // past "loaded" but ends with whatever reply comes next, or at once when the main load fails.
    void aSilentSecondaryFailureEndsTheWait_data()
    {
        QTest::addColumn<QStringList>("replies");
        QTest::addColumn<bool>("stillWaiting");
        QTest::newRow("loaded alone: still waiting") << QStringList{u"loaded"_s} << true;
        QTest::newRow("loaded, then another reply") << QStringList{u"loaded"_s, u"cache_flushed"_s} << false;
        QTest::newRow("loaded, then proxy_loaded") << QStringList{u"loaded"_s, u"proxy_loaded"_s} << false;
        QTest::newRow("load_error") << QStringList{u"load_error"_s} << false;
    }
    void aSilentSecondaryFailureEndsTheWait()
    {
        QFETCH(QStringList, replies);
        QFETCH(bool, stillWaiting);
        ModelFolderFixture fixture;
        // A main model of 2 GiB, a candidate of 200 MiB and 8 GiB of free memory meet every
        // condition for a pair, so the activation starts the wait that is tested here.
        QVERIFY(fixture.makeModel(u"big-main.gguf"_s, 2 * kGib));
        QVERIFY(fixture.makeModel(kCoder, 200 * kMib));
        fixture.state->availRamBytes = 8 * kGib;
        QVERIFY(fixture.state->activateModelPath(fixture.modelPath(u"big-main.gguf"_s)));
        // Without this check, rows that expect the wait to be over could pass even though it had
        // never begun.
        QVERIFY(fixture.state->proxyLoading);
        for (const QString &type : replies)
            fixture.fakes.worker->sendEvent(reply(type, {{u"filePath"_s, fixture.modelPath(u"big-main.gguf"_s)}}));
        QCOMPARE(fixture.state->proxyLoading, stillWaiting);
    }

    // Walks one shell through a series of states, so the order of the steps matters: refused as
    // the main model, refused during a turn, mounted, refused while loading, unmounted. No file is
    // made on disk, and the mount goes through all the same.
    void theSecondaryModelByHand()
    {
        ModelFolderFixture fixture;
        CorvaneMainShellState &state = *fixture.state;
        state.loadedModel = modelAt(fixture.modelPath(u"main.gguf"_s));
        // The leading blank shows that the path is trimmed before it is compared with the main
        // model's path.
        QVERIFY(!state.mountProxyPath(u" "_s + fixture.modelPath(u"main.gguf"_s)));
        QCOMPARE(state.statusBanner,
                 std::optional(u"Model is currently active as Main Voice \u2014 load a 20B/30B Voice model to pair "
                               u"it as Proxy!"_s));
        // A running turn blocks mounting and unmounting alike, and neither may reach the worker.
        state.generating = true;
        QVERIFY(!state.unmountProxy());
        QVERIFY(!state.mountProxyPath(fixture.modelPath(kCoder)));
        QCOMPARE(workerCalls(fixture.fakes.log), QStringList());

        state.generating = false;
        // The mount also clears the banner left by the first refusal.
        QVERIFY(state.mountProxyPath(fixture.modelPath(kCoder) + u"\n"_s));
        QCOMPARE(fixture.fakes.worker->proxyLoadPaths, QStringList{fixture.modelPath(kCoder)});
        QVERIFY(state.proxyLoading);
        QCOMPARE(state.statusBanner, std::nullopt);
        // The first mount is still waiting for its reply, so a second one is refused. An unmount
        // is accepted in the same state, and the call list below shows that only those two went
        // out.
        QVERIFY(!state.mountProxyPath(fixture.modelPath(kTiny)));
        QVERIFY(state.unmountProxy());
        QCOMPARE(workerCalls(fixture.fakes.log), (QStringList{u"worker.loadProxy"_s, u"worker.unloadProxy"_s}));
    }

    void deletionUnloadsByExactFileName_data()
    {
        QTest::addColumn<QString>("loadedMain");
        QTest::addColumn<QString>("loadedProxy");
        QTest::addColumn<QStringList>("calls");
        // Both loaded names end in "a.gguf", the name being deleted, so comparing only the end of
        // the path would unload them wrongly.
        QTest::newRow("a longer name ending the same way stays") << u"/elsewhere/data.gguf"_s << u"/x/ba.gguf"_s
                                                                 << QStringList{};
        // Only the file name counts, not the folder, so a model loaded from elsewhere under this
        // name is unloaded too.
        QTest::newRow("the same name in another folder unloads") << u"/elsewhere/a.gguf"_s << QString()
                                                                 << QStringList{u"worker.unloadModel"_s};
        // A backslash separates folders here as a slash does, so the name taken from this path is
        // "a.gguf". It is also the row where both models have to go, the main one first.
        QTest::newRow("a backslash path") << u"C:\\models\\a.gguf"_s << u"/p/a.gguf"_s
                                          << QStringList{u"worker.unloadModel"_s, u"worker.unloadProxy"_s};
        QTest::newRow("another case stays") << u"/m/A.gguf"_s << QString() << QStringList{};
    }
    void deletionUnloadsByExactFileName()
    {
        QFETCH(QString, loadedMain);
        QFETCH(QString, loadedProxy);
        QFETCH(QStringList, calls);
        ModelFolderFixture fixture;
        QVERIFY(fixture.makeModel(u"a.gguf"_s, 1000));
        // The partial download beside the model must go with it, while data.gguf, whose name
        // merely ends the same way, has to stay.
        QVERIFY(fixture.makeModel(u"a.gguf.part"_s, 10));
        QVERIFY(fixture.makeModel(u"data.gguf"_s, 1000));
        CorvaneMainShellState &state = *fixture.state;
        state.loadedModel = modelAt(loadedMain);
        if (!loadedProxy.isEmpty())
            state.loadedProxy = proxyAt(loadedProxy);
        HubModelSpec spec;
        spec.modelId = u"custom_a_gguf"_s;
        spec.fileName = u"a.gguf"_s;

        state.deleteModel(spec);
        QCOMPARE(workerCalls(fixture.fakes.log), calls);
        QVERIFY(!QFileInfo::exists(fixture.modelPath(u"a.gguf"_s)));
        QVERIFY(!QFileInfo::exists(fixture.modelPath(u"a.gguf.part"_s)));
        QVERIFY(QFileInfo::exists(fixture.modelPath(u"data.gguf"_s)));
        QVERIFY(fixture.fakes.log.calls.contains(u"parts.refreshDeviceAndStorage"_s));
    }

    void aFileThatCannotBeDeletedStopsTheDeletion()
    {
        ModelFolderFixture fixture;
        // The sink below writes into this list by reference, so the list has to be there for as
        // long as records may arrive.
        QVector<QString> records;
        ErrorHooks::setRecordSinkForTesting(
            [&records](const QString &event, const DiagnosticFields &, const QString &) { records.append(event); });
        // A folder of the entry's name: removing it as a file fails.
        QVERIFY(QDir().mkpath(fixture.modelPath(u"stuck.gguf"_s)));
        QVERIFY(fixture.makeModel(u"stuck.gguf.part"_s, 10));
        HubModelSpec spec;
        spec.modelId = u"custom_stuck_gguf"_s;
        spec.fileName = u"stuck.gguf"_s;
        // Clearing the log leaves only calls made by the deletion itself, so the missing refresh
        // at the end can't be confused with an earlier one.
        fixture.fakes.log.calls.clear();
        fixture.state->deleteModel(spec);
        // The failure is recorded exactly once and goes no further: the call returns normally.
        QCOMPARE(records, QVector<QString>{u"ZONE_CRASH"_s});
        // The model file comes before its partial download, so a failure on the first leaves the
        // second in place and skips the refresh as well.
        QVERIFY(QFileInfo::exists(fixture.modelPath(u"stuck.gguf.part"_s)));
        QVERIFY(!fixture.fakes.log.calls.contains(u"parts.refreshDeviceAndStorage"_s));
    }

    void importAddsAnEntryRecordsItAndActivatesIt()
    {
        ModelFolderFixture fixture;
        const QString path = fixture.sandbox.path() + u"/picked here/Imported M\u00f6d.gguf"_s;
        // Multiplied first and then halved, this is 1610612736 bytes, which the badge below shows
        // as 1.50 GiB.
        QVERIFY(ModelFolderFixture::makeFile(path, 3 * kGib / 2));
        // A different file of the same name in the models folder.
        QVERIFY(fixture.makeModel(u"Imported M\u00f6d.gguf"_s, 1000));
        fixture.state->deviceChannel();
        fixture.fakes.channel->replies.insert(
            u"pickLocalGgufFile"_s, pickerReply(QVariantMap{{u"ok"_s, true}, {u"path"_s, u" "_s + path + u" "_s}}));
        // The spy is connected before the import starts, so that no notice can slip past it.
        QSignalSpy notices(fixture.state.get(), &CorvaneMainShellState::noticeRequested);

        bool done = false;
        fixture.state->importByomLocalGguf([&done] { done = true; });
        QTRY_VERIFY(done);
        const QString id = u"byom_imported_m_d_gguf"_s;
        // An import is put at the head of the catalogue, before the entries already there.
        const HubModelSpec &front = kVerifiedHubModels().entries().first();
        QCOMPARE(front.modelId, id);
        QCOMPARE(front.title, u"Imported M\u00f6d (Local BYOM)"_s);
        QCOMPARE(front.badge, u"1.50 GiB \u2022 IMPORTED LOCAL MODEL"_s);
        QVERIFY(front.description.startsWith(u"Imported from "_s + path));
        QCOMPARE(front.fileName, u"Imported M\u00f6d.gguf"_s);
        QCOMPARE(front.sizeBytes, 3 * kGib / 2);
        // An imported model is not offered as a secondary one, and it has no address to download
        // it from again.
        QVERIFY(!front.proxyCapable && front.url.isEmpty());
        // The size is that of the picked file, not the 1000 bytes of its namesake in the models
        // folder.
        QCOMPARE(fixture.state->downloadedModels.value(id), 3 * kGib / 2);
        QCOMPARE(fixture.state->loadPathInput->toPlainText(), path);
        QCOMPARE(fixture.fakes.worker->loadCalls.size(), 1);
        QCOMPARE(fixture.fakes.worker->loadCalls.first().path, path);
        // The import switches to tab 0; a shell that imported nothing stays on tab 1, as the test
        // of cancelled picks shows.
        QCOMPARE(fixture.state->tabIndex, 0);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().at(0).toString(), u"Mounted BYOM model: Imported M\u00f6d.gguf"_s);
        QCOMPARE(notices.first().at(1).toInt(), 3000);

        // Deleting the entry never removes another file: the models folder's
        // file of that name is not the imported one.
        fixture.state->modelLoading = false;
        fixture.state->deleteModel(front);
        QVERIFY(QFileInfo::exists(path));
        QVERIFY(QFileInfo::exists(fixture.modelPath(u"Imported M\u00f6d.gguf"_s)));
    }

    // The scan drafts its entries from the catalogue as it stood when the
    // scan began; an import that lands meanwhile, named like one of the
    // folder's files in another case, is neither lost nor listed twice.
    void anImportWhileAScanRunsIsKeptOnce()
    {
        ModelFolderFixture fixture;
        // The number of files is there to keep the scan busy while the import lands. The scan is
        // started first and not waited for until the import has ended.
        constexpr int kFiles = 2000;
        for (int i = 0; i < kFiles; ++i)
            QVERIFY(fixture.makeModel(u"while-scan-%1.gguf"_s.arg(i, 4, 10, QChar(u'0')), 60 * kMib));
        // In lower case this is the name of file number 7 in the folder, but it is a different
        // file with a different size.
        const QString path = fixture.sandbox.path() + u"/picked/WHILE-SCAN-0007.GGUF"_s;
        QVERIFY(ModelFolderFixture::makeFile(path, 80 * kMib));
        bool scanned = false;
        fixture.state->scanDownloadedModels([&scanned] { scanned = true; });
        QVERIFY(importPicked(fixture, path));
        QVERIFY(QTest::qWaitFor([&scanned] { return scanned; }, 20000));

        // The names are case-folded before they are counted, so the import and file 0007 share one
        // key. If both were listed, that key would count 2; if one listing wiped out others, there
        // would be fewer than 2000 keys.
        QHash<QString, int> entriesByName;
        for (const HubModelSpec &spec : kVerifiedHubModels().entries())
        {
            if (spec.fileName.startsWith(u"while-scan-"_s, Qt::CaseInsensitive))
                ++entriesByName[spec.fileName.toCaseFolded()];
        }
        QCOMPARE(entriesByName.size(), kFiles);
        QCOMPARE(entriesByName.values(), QList<int>(kFiles, 1));
        // The shared name is recorded under the import's id with its 80 MiB. The last file of the
        // folder still gets its ordinary "custom_" entry, so the scan ran to its end.
        QCOMPARE(fixture.state->downloadedModels.value(u"byom_while_scan_0007_gguf"_s), 80 * kMib);
        QCOMPARE(fixture.state->downloadedModels.value(u"custom_while_scan_1999_gguf"_s), 60 * kMib);
    }

    // An import lying in the models folder is deleted like any other model there; only an import
    // from outside keeps its file.
    void anImportedFileInTheModelsFolderIsDeleted()
    {
        ModelFolderFixture fixture;
        const QString path = fixture.modelPath(u"inside-import.gguf"_s);
        QVERIFY(ModelFolderFixture::makeFile(path, 60 * kMib));
        QVERIFY(importPicked(fixture, path));
        const HubModelSpec *spec = kVerifiedHubModels().findById(u"byom_inside_import_gguf"_s);
        QVERIFY(spec);
        // The import started a load, and no worker reply has ended it, so the flag is cleared by
        // hand before the deletion.
        fixture.state->modelLoading = false;
        fixture.state->deleteModel(*spec);
        QVERIFY(!QFileInfo::exists(path));
    }

    void anImportedModelIsKnownWhereItLies_data()
    {
        QTest::addColumn<QString>("picked");  // under the sandbox; "models/" is the models folder
        QTest::addColumn<bool>("decoy");      // another file of its name in the models folder
        QTest::addColumn<bool>("removesFile");

        // Where the picked file lies decides whether deleting the entry removes it. A namesake in
        // the models folder must not change that, nor be removed in its stead.
        QTest::newRow("outside, alone") << u"picked/alone.gguf"_s << false << false;
        QTest::newRow("outside, a namesake in the models folder") << u"picked/namesake.gguf"_s << true << false;
        QTest::newRow("in the models folder") << u"models/within.gguf"_s << false << true;
    }
    void anImportedModelIsKnownWhereItLies()
    {
        QFETCH(QString, picked);
        QFETCH(bool, decoy);
        QFETCH(bool, removesFile);
        ModelFolderFixture fixture;
        const QString path = fixture.sandbox.path() + u'/' + picked;
        const QString name = QFileInfo(path).fileName();
        QVERIFY(ModelFolderFixture::makeFile(path, 60 * kMib));
        // The decoy is 10 MiB larger, so a size taken from the wrong file shows up in the checks
        // below.
        if (decoy)
            QVERIFY(fixture.makeModel(name, 70 * kMib));
        QVERIFY(importPicked(fixture, path));
        // The names in the table are lower case with only a dot to replace, so this short form
        // gives the same id as the import. The name is copied first because replace() changes the
        // string it is called on.
        const QString id = u"byom_"_s + QString(name).replace(u'.', u'_');
        const HubModelSpec *spec = kVerifiedHubModels().findById(id);
        QVERIFY(spec);

        // Every later scan still finds the imported file itself, and the hub
        // loads and names it by its own path.
        QVERIFY(fixture.scan());
        QCOMPARE(fixture.state->downloadedModels.value(id), 60 * kMib);
        QCOMPARE(fixture.state->modelPathFor(*spec), path);
        // An imported file outside the models folder must never be chosen as the best model; the
        // check allows it only for the row inside the folder.
        QVERIFY(fixture.state->bestModelPath != path || removesFile);

        // The question before deleting names the file, its size and what
        // happens to it.
        const ModelRemovalQuestion question = fixture.state->deleteModelQuestion(*spec);
        QCOMPARE(question.removesFiles, removesFile);
        // 60 MiB are 60 / 1024 = 0.0586 GiB, shown as 0.06. The name stands in curly quotes and,
        // within them, between directional isolates.
        QVERIFY2(question.text.contains(u"\u201c\u2068"_s + name + u"\u2069\u201d (0.06 GiB)"_s), qPrintable(question.text));
        // When the file is removed, the question names the models folder; when the entry is only
        // forgotten, it gives the file's own path, so the user sees where it stays.
        QVERIFY2(question.text.contains(removesFile ? fixture.modelsDir() : path), qPrintable(question.text));

        fixture.state->modelLoading = false;
        fixture.state->deleteModel(*spec);
        // Scanning again after the deletion shows that a file left on the disk isn't picked up a
        // second time.
        QVERIFY(fixture.scan());
        QCOMPARE(QFileInfo::exists(path), !removesFile);
        if (decoy)
            QCOMPARE(QFileInfo(fixture.modelPath(name)).size(), 70 * kMib);
        // Gone from the hub either way: no record, so no controls.
        QVERIFY(!fixture.state->downloadedModels.contains(id));
    }

    // The deletion question names the file and the folder each inside
    // directional isolates (a right-to-left override in a name turns only
    // that name around), and the folder without a trailing slash however the
    // models folder was written.
    void theDeletionQuestionIsolatesNamesAndTrimsTheFolder_data()
    {
        QTest::addColumn<QString>("modelsDir");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("shownFolder");
        // U+202E turns the text after it around, so this name would be shown as if it ended in
        // another file type. Without the isolates, it would turn the rest of the question around
        // as well.
        const QString rlo = u"evil\u202Egnp.gguf"_s;
        QTest::newRow("plain") << u"/data/models"_s << u"a.gguf"_s << u"/data/models"_s;
        QTest::newRow("trailing slash") << u"/data/models/"_s << u"a.gguf"_s << u"/data/models"_s;
        QTest::newRow("doubled slashes") << u"/data//models//"_s << u"a.gguf"_s << u"/data/models"_s;
        // The root is the one folder whose slash must stay, since trimming it would leave nothing
        // to show.
        QTest::newRow("the root") << u"/"_s << u"a.gguf"_s << u"/"_s;
        QTest::newRow("an override in the name") << u"/data/models"_s << rlo << u"/data/models"_s;
        QTest::newRow("an override in the folder") << u"/data/\u202Em"_s << u"a.gguf"_s << u"/data/\u202Em"_s;
    }
    void theDeletionQuestionIsolatesNamesAndTrimsTheFolder()
    {
        QFETCH(QString, modelsDir);
        QFETCH(QString, fileName);
        QFETCH(QString, shownFolder);
        HubModelSpec spec;
        spec.modelId = u"custom_x"_s;
        spec.fileName = fileName;
        // No file is made for this test: the list of files, the model and its partial download,
        // follows from the names alone.
        const QStringList files = removableModelFiles(spec, modelsDir, std::nullopt);
        QCOMPARE(files.size(), 2);
        const ModelRemovalQuestion question = modelRemovalQuestion(spec, 1073741824, files, std::nullopt);
        QCOMPARE(question.text, u"Delete \u201c\u2068"_s + fileName + u"\u2069\u201d (1.00 GiB) from \u2068"_s
                                    + shownFolder + u"\u2069?\n\nThe file is removed from the disk; using it again "
                                                    u"means downloading or copying it again."_s);

        // An imported entry only forgotten names its path isolated too.
        spec.modelId = u"byom_x"_s;
        const QString picked = u"/picked/"_s + fileName;
        // An empty file list with a picked path asks for the other wording, in which the entry is
        // forgotten and the file stays. The path then stands last, on a line of its own.
        const ModelRemovalQuestion forget = modelRemovalQuestion(spec, 1073741824, {}, picked);
        QVERIFY2(forget.text.contains(u"\u201c\u2068"_s + fileName + u"\u2069\u201d (1.00 GiB)"_s), qPrintable(forget.text));
        QVERIFY2(forget.text.endsWith(u"\n\u2068"_s + picked + u"\u2069"_s), qPrintable(forget.text));
    }

    // A restart is a second shell on the same sandbox folder: the imported
    // model is back in the hub where it lies, and the model loaded last is
    // loaded again, if its file is still there and still a model file.
    void importedAndLoadedModelsSurviveARestart_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("meanwhile"); // what happens to the file between the runs
        QTest::addColumn<bool>("entryBack");
        QTest::addColumn<bool>("loadedAgain");
        // The two outcomes are separate: a file with the wrong content keeps its entry but isn't
        // loaded, while a path that no longer leads to a regular file loses both.
        QTest::newRow("left alone") << u"restart-kept.gguf"_s << u""_s << true << true;
        QTest::newRow("removed") << u"restart-gone.gguf"_s << u"remove"_s << false << false;
        QTest::newRow("no longer a model file") << u"restart-junk.gguf"_s << u"junk"_s << true << false;
        QTest::newRow("a FIFO in its place") << u"restart-fifo.gguf"_s << u"fifo"_s << false << false;
    }
    void importedAndLoadedModelsSurviveARestart()
    {
        QFETCH(QString, name);
        QFETCH(QString, meanwhile);
        QFETCH(bool, entryBack);
        QFETCH(bool, loadedAgain);
        ModelFolderFixture first;
        const QString path = first.sandbox.path() + u"/picked/"_s + name;
        QVERIFY(ModelFolderFixture::makeFile(path, 60 * kMib));
        {
            QFile file(path);
            // ReadWrite opens the file without cutting it short, so only its first four bytes
            // change and the size stays 60 MiB. The inner block closes the file before the import
            // reads it.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write("GGUF"), 4);
        }
        first.state->recallModels(); // as the start does
        QVERIFY(importPicked(first, path));
        QCOMPARE(first.fakes.worker->loadCalls.size(), 1);
        // The worker's reply is what turns the requested load into the loaded model; the second
        // shell is expected to load this one again.
        first.fakes.worker->sendEvent(reply(u"loaded"_s, {{u"filePath"_s, path}}));
        QVERIFY(first.state->loadedModel);
        // The first shell is gone before the second one opens the same folder. Only the shell is
        // reset: the fixture still holds the sandbox, so the files stay.
        first.state.reset();

        // For the FIFO the file has to be removed first, because mkfifo() fails on a path that
        // exists.
        if (meanwhile == u"remove"_s || meanwhile == u"fifo"_s)
            QVERIFY(QFile::remove(path));
        // Opening a FIFO to read normally blocks until something writes to it, so a check that
        // simply opened the path would hang here.
        if (meanwhile == u"fifo"_s)
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        if (meanwhile == u"junk"_s)
        {
            // Overwriting in place keeps the size, so only the content tells this file from the
            // model that was there.
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write("JUNK"), 4);
        }

        FakeServices fakes;
        CorvaneMainShellState again(fakes.services());
        // The folder is set before start(), then come the recalled models, the scan and, once the
        // scan has ended, the reload. Keep this order.
        again.setSandboxDir(first.sandbox.path());
        again.start();
        again.recallModels();
        bool scanned = false;
        again.scanDownloadedModels([&scanned] { scanned = true; });
        QVERIFY(QTest::qWaitFor([&scanned] { return scanned; }, 10000));
        again.reloadLastModel();

        // Matching entries are counted by file name instead of being fetched by id, so a model
        // both recalled and found by the scan would show up as 2.
        qsizetype recorded = 0;
        for (const auto &entry : again.downloadedModels.entries())
        {
            const HubModelSpec *spec = kVerifiedHubModels().findById(entry.first);
            // A recorded id may have no catalogue entry, so the pointer is checked before its name
            // is read.
            if (spec && spec->fileName == name)
            {
                ++recorded;
                QCOMPARE(again.modelPathFor(*spec), path);
                QCOMPARE(entry.second, 60 * kMib);
            }
        }
        QCOMPARE(recorded, entryBack ? 1 : 0);
        QCOMPARE(fakes.worker->loadCalls.size(), loadedAgain ? 1 : 0);
        if (loadedAgain)
            QCOMPARE(fakes.worker->loadCalls.first().path, path);
        // Once a run: a later refresh loads nothing more.
        again.reloadLastModel();
        QCOMPARE(fakes.worker->loadCalls.size(), loadedAgain ? 1 : 0);
    }

    void aNameTheCatalogueKnowsAddsNoEntry()
    {
        ModelFolderFixture fixture;
        // This is the name of a catalogue model in upper case, so it must be recognised whatever
        // its case, even though the file lies outside the models folder.
        const QString path = fixture.sandbox.path() + u"/elsewhere/QWEN2.5-3B-INSTRUCT-Q4_K_M.GGUF"_s;
        QVERIFY(ModelFolderFixture::makeFile(path, 1000));
        fixture.state->deviceChannel();
        fixture.fakes.channel->replies.insert(u"pickLocalGgufFile"_s,
                                              pickerReply(QVariantMap{{u"ok"_s, true}, {u"path"_s, path}}));
        const qsizetype entries = kVerifiedHubModels().entries().size();
        // A load runs: the import still switches to the chat and says so.
        fixture.state->modelLoading = true;
        QSignalSpy notices(fixture.state.get(), &CorvaneMainShellState::noticeRequested);
        bool done = false;
        fixture.state->importByomLocalGguf([&done] { done = true; });
        QTRY_VERIFY(done);
        QCOMPARE(kVerifiedHubModels().entries().size(), entries);
        // The download is still recorded under an import id of its own, although no entry was
        // added for it. The cast gives both sides of the comparison the same type.
        QCOMPARE(fixture.state->downloadedModels.value(u"byom_qwen2_5_3b_instruct_q4_k_m_gguf"_s), qint64(1000));
        QVERIFY(fixture.fakes.worker->loadCalls.isEmpty());
        QCOMPARE(fixture.state->tabIndex, 0);
        QCOMPARE(notices.size(), 1);
    }

    // The kind travels as an int and is turned back into the enum in the test.
    void aCancelledOrEmptyPickEndsTheImportSilently_data()
    {
        QTest::addColumn<int>("kind"); // DeviceReply::Kind
        QTest::addColumn<QVariant>("value");
        const QString vanished = u"/nonexistent/vanished.gguf"_s;
        QTest::newRow("not implemented") << int(DeviceReply::Kind::NotImplemented) << QVariant();
        QTest::newRow("no map") << int(DeviceReply::Kind::Success) << QVariant(true);
        QTest::newRow("not ok") << int(DeviceReply::Kind::Success)
                                << QVariant(QVariantMap{{u"ok"_s, false}, {u"path"_s, vanished}});
        // Only a real boolean counts as a success. QVariant would convert the text "true" to true,
        // so this row fails if the type isn't checked.
        QTest::newRow("ok as a text") << int(DeviceReply::Kind::Success)
                                      << QVariant(QVariantMap{{u"ok"_s, u"true"_s}, {u"path"_s, vanished}});
        QTest::newRow("no path") << int(DeviceReply::Kind::Success) << QVariant(QVariantMap{{u"ok"_s, true}});
        QTest::newRow("blank path") << int(DeviceReply::Kind::Success)
                                    << QVariant(QVariantMap{{u"ok"_s, true}, {u"path"_s, u"  "_s}});
        // The reply is complete, but the file it names doesn't exist, so the import has to look at
        // the disk before it adds anything.
        QTest::newRow("vanished file") << int(DeviceReply::Kind::Success)
                                       << QVariant(QVariantMap{{u"ok"_s, true}, {u"path"_s, vanished}});
    }
    void aCancelledOrEmptyPickEndsTheImportSilently()
    {
        QFETCH(int, kind);
        QFETCH(QVariant, value);
        ModelFolderFixture fixture;
        fixture.state->deviceChannel();
        DeviceReply answer;
        answer.kind = DeviceReply::Kind(kind);
        answer.value = value;
        fixture.fakes.channel->replies.insert(u"pickLocalGgufFile"_s, answer);
        const qsizetype entries = kVerifiedHubModels().entries().size();
        QSignalSpy notices(fixture.state.get(), &CorvaneMainShellState::noticeRequested);
        bool done = false;
        fixture.state->importByomLocalGguf([&done] { done = true; });
        // The callback must come even though nothing is imported; otherwise a caller waiting for
        // the end would wait forever.
        QTRY_VERIFY(done);
        QCOMPARE(kVerifiedHubModels().entries().size(), entries);
        QVERIFY(fixture.state->downloadedModels.isEmpty());
        QVERIFY(fixture.fakes.worker->loadCalls.isEmpty());
        QCOMPARE(notices.size(), 0);
        // The tab stays where it was, so the user isn't sent to the chat without a model.
        QCOMPARE(fixture.state->tabIndex, 1);
    }

    void aFailedPickerCallSaysSo()
    {
        ModelFolderFixture fixture;
        fixture.state->deviceChannel();
        DeviceReply answer;
        answer.kind = DeviceReply::Kind::Error;
        answer.errorMessage = u"codec refused"_s;
        fixture.fakes.channel->replies.insert(u"pickLocalGgufFile"_s, answer);
        QSignalSpy notices(fixture.state.get(), &CorvaneMainShellState::noticeRequested);
        // No callback is given here, so the notice itself is what the test waits for. Unlike a
        // cancelled pick, an error reply must be told to the user, with the channel's own message
        // in it.
        fixture.state->importByomLocalGguf();
        QTRY_COMPARE(notices.size(), 1);
        QCOMPARE(notices.first().at(0).toString(), u"Import failed: codec refused"_s);
        QCOMPARE(notices.first().at(1).toInt(), 2000);
    }
};

// This main creates only a QCoreApplication, so nothing run from here may need a window or the
// clipboard.
QTEST_GUILESS_MAIN(TestModelActivation)
#include "testmodelactivation.moc"
