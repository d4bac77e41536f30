// The staging deck tab under the offscreen platform, against the shell's
// fakes: host launches (reply, refresh, status, notice), the rig gauges, the
// sovereign mode, the capacity gate's chips and locks, solo mount and engage.
#include <QDir>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "hub/hubcatalogue.h"
#include "mock/fakeservices.h"
#include "shell/models/modelsfolderscan.h"
#include "shell/spikes/rigscan.h"
#include "shell/stagingdeck/deckfigures.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/views/deck/stagingdecktab.h"
#include "shell/views/hub/minigauge.h"
#include "shell/views/lazycolumn.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    constexpr qint64 kGib = 1073741824;
    // Two downloaded models the gate lists (the background legs it does not):
    // a small one and a larger one.
    const QString kSmall = u"granite_3b_moe_q2k"_s;
    const QString kLarge = u"qwen25_3b_q4km"_s;
    // These two strings are entries as the fakes write them to their shared call log; launchLog()
    // filters on them.
    const QString kLaunch = u"channel.launchHostEnvironment"_s;
    const QString kRefresh = u"parts.refreshDeviceAndStorage"_s;
    // The status line before any launch has succeeded. Rows that expect a failure expect this text
    // to be still in place.
    const QString kStartStatus = u"Sovereign Pre-Desktop Staging Shell Ready"_s;

    // Builds a reply for the fake channel. The error code is left unset, so an error row has to
    // bring its own message.
    DeviceReply reply(DeviceReply::Kind kind, const QVariant &value = {}, const QString &error = {})
    {
        DeviceReply answer;
        answer.kind = kind;
        answer.value = value;
        answer.errorMessage = error;
        return answer;
    }
}

class TestStagingDeck final : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init and cleanup around each test function and around each data row, so every
    // case starts from a new state and a new tab.
    void init();
    void cleanup();

    void launchReplies_data();
    void launchReplies();
    void launchesAreNotSerialised();
    void bootShellTileFlipsOnlyAfterTheReply();
    void gaugesWithZeroFiguresAndAroundAScan();
    void gpuLineFollowsTheEngine_data();
    void gpuLineFollowsTheEngine();
    void sovereignModeStaysOffTheHost();
    void legAndReconcilerChips();
    void lockedCardsRefuseNewPicksOnly();
    void soloMountAndEngage();
    void catalogueListsEntriesWithAnAddressOrAFile();
    void ringCardClosesTheDeck();
    // Last: it fills the process-wide catalogue.
    void everyModelOfAFullFolderCanBeReachedAndSelected_data();
    void everyModelOfAFullFolderCanBeReachedAndSelected();

private:
    // Looks a child up by object name, inside the widget named by within if one is given. The
    // gate's cards repeat the same chip names, so a chip lookup needs its card. Null comes back
    // when either the outer widget or the child is missing.
    template <typename T = QPushButton>
    T *find(const QString &name, const QString &within = {}) const
    {
        const QWidget *root = m_tab.get();
        if (!within.isEmpty())
            root = m_tab->findChild<QWidget *>(within);
        return root ? root->findChild<T *>(name) : nullptr;
    }
    QStringList launchLog() const;
    QList<MiniGauge *> shownGauges() const;
    static const HubModelSpec &spec(const QString &modelId);
    // Pages through the list from its top; every row seen in view, in order,
    // with the scroll position that first showed it.
    static QList<std::pair<QString, int>> pageThrough(LazyColumn *list, const QString &rowPrefix);

    // One folder serves the whole run. init and cleanup do not empty it, so a file that one test
    // writes is still there for the next.
    QTemporaryDir m_sandbox;
    // Each object below leans on the ones above it: the state uses the fakes' services, and the
    // tab and the spy use the state. They are made in this order and released in reverse.
    std::unique_ptr<FakeServices> m_fakes;
    std::unique_ptr<CorvaneMainShellState> m_state;
    std::unique_ptr<StagingDeckTab> m_tab;
    std::unique_ptr<QSignalSpy> m_notices;
};

// Builds a shown deck over a state with two downloaded models. Only the entries in
// downloadedModels are set; no model file is written, so a test that needs one on disk must make
// it.
void TestStagingDeck::init()
{
    m_fakes = std::make_unique<FakeServices>();
    m_state = std::make_unique<CorvaneMainShellState>(m_fakes->services());
    m_state->start();
    m_state->setSandboxDir(m_sandbox.path());
    m_state->downloadedModels.insert(kSmall, spec(kSmall).sizeBytes);
    m_state->downloadedModels.insert(kLarge, spec(kLarge).sizeBytes);
    m_notices = std::make_unique<QSignalSpy>(m_state.get(), &CorvaneMainShellState::noticeRequested);
    m_tab = std::make_unique<StagingDeckTab>(*m_state);
    // The tab is joined to the state by this connection. Without it a requestUpdate() would not
    // reach the widgets that the tests read afterwards.
    connect(m_state.get(), &CorvaneMainShellState::changed, m_tab.get(), &StagingDeckTab::sync);
    m_tab->resize(1100, 900);
    m_tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_tab.get()));
    m_state->requestUpdate();
    // The channel is asked for here so that m_fakes->channel is set before a test puts replies
    // into it; the check below stops the case if it is not.
    m_state->deviceChannel();
    QVERIFY(m_fakes->channel);
    // Done last, so that calls made while starting up do not count in launchLog().
    m_fakes->log.calls.clear();
}

void TestStagingDeck::cleanup()
{
    // The tab holds a reference to the state and the state uses the fakes, so the users go first.
    m_tab.reset();
    m_notices.reset();
    m_state.reset();
    m_fakes.reset();
}

// The identifier must be one the catalogue knows. The assertion is compiled out of release builds,
// where an unknown one would be dereferenced as null.
const HubModelSpec &TestStagingDeck::spec(const QString &modelId)
{
    const HubModelSpec *found = kVerifiedHubModels().findById(modelId);
    Q_ASSERT(found);
    return *found;
}

// Keeps the order of launches and refreshes and drops other logged calls, so tests can compare the
// whole sequence without depending on unrelated traffic.
QStringList TestStagingDeck::launchLog() const
{
    QStringList calls;
    for (const QString &call : m_fakes->log.calls)
        if (call == kLaunch || call == kRefresh)
            calls.append(call);
    return calls;
}

// Collects the visible gauges in number order. An index in the result matches the gauge's number
// only while no lower-numbered gauge is hidden, which the checks on index 2 rely on.
QList<MiniGauge *> TestStagingDeck::shownGauges() const
{
    QList<MiniGauge *> shown;
    for (int i = 0; i < 6; ++i)
        if (auto *gauge = m_tab->findChild<MiniGauge *>(u"rigGauge-%1"_s.arg(i)); gauge && gauge->isVisible())
            shown.append(gauge);
    return shown;
}

void TestStagingDeck::launchReplies_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("bootShell");
    QTest::addColumn<QString>("notice");

    const auto map = [](const QVariantMap &m) { return QVariant(m); };
    // The kind travels as an int column and is cast back in launchReplies().
    const int ok = int(DeviceReply::Kind::Success);
    // The boot-shell flag starts true in every row.
    QTest::newRow("message and flag")
        << ok << map({{u"message"_s, u"Explorer started."_s}, {u"isBootShell"_s, false}}) << QString()
        << u"Explorer started."_s << false << u"\U0001f680 Explorer started."_s;
    QTest::newRow("no flag keeps it") << ok << map({{u"message"_s, u"Done."_s}}) << QString() << u"Done."_s << true
                                      << u"\U0001f680 Done."_s;
    // A map with unrelated keys is still a good reply. It gets the stock text, and the unknown key
    // is ignored.
    QTest::newRow("no message") << ok << map({{u"ok"_s, true}}) << QString() << u"Environment command executed."_s
                                << true << u"\U0001f680 Environment command executed."_s;
    QTest::newRow("null message") << ok << map({{u"message"_s, QVariant()}}) << QString()
                                  << u"Environment command executed."_s << true
                                  << u"\U0001f680 Environment command executed."_s;
    QTest::newRow("failed call") << int(DeviceReply::Kind::Error) << QVariant() << u"codec refused"_s << kStartStatus
                                 << true << u"Environment launcher error: codec refused"_s;
    QTest::newRow("not implemented") << int(DeviceReply::Kind::NotImplemented) << QVariant() << QString()
                                     << kStartStatus << true
                                     << u"Environment launcher error: the host does not implement "
                                        u"launchHostEnvironment"_s;
    QTest::newRow("message not a text") << ok << map({{u"message"_s, 5}}) << QString() << kStartStatus << true
                                        << u"Environment launcher error: the reply's message is not a text"_s;
    // The message alone would have been acceptable, but one bad field refuses the whole reply: "x"
    // appears neither in the status nor in the notice.
    QTest::newRow("flag not a flag") << ok << map({{u"message"_s, u"x"_s}, {u"isBootShell"_s, u"no"_s}}) << QString()
                                     << kStartStatus << true
                                     << u"Environment launcher error: the reply's isBootShell is not a flag"_s;
    QTest::newRow("not a map") << ok << QVariant(u"done"_s) << QString() << kStartStatus << true
                               << u"Environment launcher error: the reply is not a map"_s;
}

// Clicks a launch tile once per row and checks the two halves apart: nothing may change while the
// refresh is pending, and everything must be in place as soon as it ends.
void TestStagingDeck::launchReplies()
{
    QFETCH(int, kind);
    QFETCH(QVariant, value);
    QFETCH(QString, error);
    QFETCH(QString, status);
    QFETCH(bool, bootShell);
    QFETCH(QString, notice);

    // Starting from true makes a lost flag visible: a missing key has to leave true, and only the
    // first row's explicit false may clear it.
    m_state->isBootShell = true;
    m_fakes->channel->replies.insert(u"launchHostEnvironment"_s,
                                     reply(DeviceReply::Kind(kind), value, error));
    // The refresh is held: nothing shows before it has finished.
    m_fakes->parts->holdCallbacks = true;
    m_fakes->channel->arguments.clear();
    QToolButton *tile = find<QToolButton>(u"tile-explorer"_s);
    QVERIFY(tile);
    tile->click();
    QCOMPARE(m_fakes->channel->arguments.size(), 1);
    // The explorer tile gives no enable value, so the key must be absent from the arguments, not
    // sent as false.
    QCOMPARE(m_fakes->channel->arguments.first(), QVariant(QVariantMap{{u"target"_s, u"explorer"_s}}));
    QTRY_COMPARE(launchLog(), (QStringList{kLaunch, kRefresh}));
    // The extra wait gives a premature status or notice time to appear. Without it the two checks
    // below could pass merely by being early.
    QTest::qWait(20);
    QCOMPARE(m_state->stagingStatus, kStartStatus);
    QCOMPARE(m_notices->size(), 0);

    QCOMPARE(m_fakes->parts->heldCallbacks.size(), 1);
    // Takes the held callback out of the list and runs it, which is the moment the refresh
    // finishes. The checks that follow need no waiting, because the reply is applied inside this
    // call.
    m_fakes->parts->heldCallbacks.takeFirst()();
    QCOMPARE(m_state->stagingStatus, status);
    QCOMPARE(find<QLabel>(u"stagingStatus"_s)->text(), status);
    QCOMPARE(m_state->isBootShell, bootShell);
    // Exactly one notice is expected for good and bad replies alike, shown for 3000 ms.
    QCOMPARE(m_notices->size(), 1);
    QCOMPARE(m_notices->first().at(0).toString(), notice);
    QCOMPARE(m_notices->first().at(1).toInt(), 3000);
}

// Two launches are started while the first is still unanswered. Neither button may wait for the
// other or swallow the second tap.
void TestStagingDeck::launchesAreNotSerialised()
{
    m_fakes->channel->replies.insert(u"launchHostEnvironment"_s,
                                     reply(DeviceReply::Kind::Success, QVariantMap{{u"message"_s, u"ok"_s}}));
    m_fakes->channel->holdReplies();
    find<QPushButton>(u"purgeButton"_s)->click();
    find<QPushButton>(u"poolBenchButton"_s)->click();
    QCOMPARE(m_fakes->channel->arguments,
             (QList<QVariant>{QVariantMap{{u"target"_s, u"reclaim_ram"_s}},
                              QVariantMap{{u"target"_s, u"run_fat72_pool"_s}}}));
    QCOMPARE(m_state->stagingStatus, kStartStatus); // unchanged until the host answers
    m_fakes->channel->releaseReplies();
    QTRY_COMPARE(m_notices->size(), 2);
    // Both calls stand before the first refresh. Launches run one after the other would have
    // logged call, refresh, call, refresh.
    QCOMPARE(launchLog(), (QStringList{kLaunch, kLaunch, kRefresh, kRefresh}));
}

// The tile must follow the host's answer and not the tap, so its text is checked while the reply
// is held and again after its release.
void TestStagingDeck::bootShellTileFlipsOnlyAfterTheReply()
{
    QToolButton *tile = find<QToolButton>(u"tile-toggle_boot_shell"_s);
    QLabel *badge = find<QLabel>(u"bootBadge"_s);
    QCOMPARE(tile->text(), u"START CORVANE AT LOGIN (XDG AUTOSTART)"_s);
    QCOMPARE(badge->text(), u"AT LOGIN: STANDARD DESKTOP"_s);

    m_fakes->channel->replies.insert(
        u"launchHostEnvironment"_s,
        reply(DeviceReply::Kind::Success, QVariantMap{{u"message"_s, u"on"_s}, {u"isBootShell"_s, true}}));
    m_fakes->channel->holdReplies();
    tile->click();
    // The tile sends the opposite of the current flag: the flag is off here, so it asks for true.
    QCOMPARE(m_fakes->channel->arguments.last(),
             QVariant(QVariantMap{{u"target"_s, u"toggle_boot_shell"_s}, {u"enable"_s, true}}));
    // Still the old text although the call is out. A tile that switched on the tap would be wrong
    // whenever the host refused.
    QCOMPARE(tile->text(), u"START CORVANE AT LOGIN (XDG AUTOSTART)"_s);
    m_fakes->channel->releaseReplies();
    QTRY_COMPARE(tile->text(), u"RESTORE STANDARD DESKTOP LOGIN (REMOVE AUTOSTART)"_s);
    QCOMPARE(badge->text(), u"AT LOGIN: DESKTOP + CORVANE STAGING OS"_s);

    // And back: the next tap asks for the opposite.
    m_fakes->channel->replies.insert(
        u"launchHostEnvironment"_s,
        reply(DeviceReply::Kind::Success, QVariantMap{{u"message"_s, u"off"_s}, {u"isBootShell"_s, false}}));
    tile->click();
    QCOMPARE(m_fakes->channel->arguments.last(),
             QVariant(QVariantMap{{u"target"_s, u"toggle_boot_shell"_s}, {u"enable"_s, false}}));
    QTRY_COMPARE(tile->text(), u"START CORVANE AT LOGIN (XDG AUTOSTART)"_s);
}

void TestStagingDeck::gaugesWithZeroFiguresAndAroundAScan()
{
    // Before the host names its folder the vault is the one the drive rule
    // picks (here the system drive's), named as it is, and not made.
    const QTemporaryDir systemDrive;
    // The variable is set for this one update and removed right after the gauges are collected, so
    // that it does not leak into later tests. The labels compared below were already written by
    // then.
    qputenv("CORVANE_DRIVE_C", systemDrive.path().toUtf8());
    m_state->sandboxDir.reset();
    m_state->requestUpdate();
    QList<MiniGauge *> gauges = shownGauges();
    qunsetenv("CORVANE_DRIVE_C");
    // The storage and compute gauges stay hidden until a scan has given figures, so four of the
    // six are visible.
    QCOMPARE(gauges.size(), 4);
    const QStringList zero{u"8 Threads"_s, u"8.0 / 16.0 GB"_s, u"Shared VRAM"_s, u"0 / 0 GB"_s};
    const QStringList zeroLabels{m_state->socModel, u"Avail / Total RAM"_s, m_state->gpuModel,
                                 u"Free Vault Disk (%1/CorvaneOS)"_s.arg(systemDrive.path())};
    // Naming the vault folder in the label must not create it.
    QVERIFY(QDir(systemDrive.path()).isEmpty());
    for (int i = 0; i < 4; ++i)
    {
        QCOMPARE(gauges[i]->value(), zero[i]);
        QCOMPARE(gauges[i]->label(), zeroLabels[i]);
    }
    QPushButton *scan = find(u"scanButton"_s);
    QCOMPARE(scan->text(), u"SCAN RIG && RECOMMEND MODELS"_s); // "&&" shows one "&"

    m_state->setSandboxDir(m_sandbox.path());
    // The fractions are exact ties, which pins the rounding as away from zero: 100.5 shows as 101,
    // 2400.5 as 2401 and 130.25 as 130.3. Rounding ties to even would show 100, 2400 and 130.2.
    m_state->totalRamBytes = 32 * kGib;
    m_state->availRamBytes = 12 * kGib + kGib / 2;
    m_state->gpuVramBytes = 6 * kGib;
    m_state->freeUfsBytes = 100 * kGib + kGib / 2;
    m_state->totalUfsBytes = 500 * kGib;
    m_state->rigScanRunning = true;
    m_state->requestUpdate();
    QCOMPARE(scan->text(), u"SCANNING RIG..."_s);
    QVERIFY(!scan->isEnabled());
    QVERIFY(find<QWidget>(u"scanSpinner"_s)->isVisible());

    // Applying the result also ends the scan and updates the tab. No requestUpdate() follows, yet
    // the button is enabled again and the spinner is gone.
    RigScan::applyRigScanResult(*m_state, SpikeResult{.odirectActive = false, .threadCount = 24,
                                                      .diskMbPerSec = 2400.5, .avx2Gops = 130.25});
    // Collected again because the scan has brought two more gauges into view.
    gauges = shownGauges();
    QCOMPARE(gauges.size(), 6);
    const QStringList values{u"24 Threads"_s,   u"12.5 / 32.0 GB"_s, u"6.0 GB VRAM"_s,
                             u"101 / 500 GB"_s, u"2401 MB/s"_s,      u"130.3 GOPS"_s};
    for (int i = 0; i < 6; ++i)
        QCOMPARE(gauges[i]->value(), values[i]);
    QCOMPARE(gauges[3]->label(), u"Free Vault Disk (%1)"_s.arg(m_sandbox.path()));
    QCOMPARE(gauges[4]->label(), u"Storage Read"_s);
    QCOMPARE(gauges[5]->label(), u"AVX2 INT8 Compute"_s);
    QCOMPARE(scan->text(), u"RE-SCAN RIG SILICON"_s);
    QVERIFY(scan->isEnabled());
    QVERIFY(!find<QWidget>(u"scanSpinner"_s)->isVisible());
}

// The worker's `loaded` replies, as the engine's device list fills them in,
// and then an unload; the host's probe names an adapter throughout.
void TestStagingDeck::gpuLineFollowsTheEngine_data()
{
    QTest::addColumn<QVariantMap>("devices"); // the reply's device keys; empty: no reply
    QTest::addColumn<QString>("loaded");
    QTest::addColumn<QString>("afterUnload");

    const QString host = u"Radeon RX 7600"_s;
    const QString gpu = u"Vulkan0 (AMD Radeon RX 7600 (RADV NAVI33))"_s;
    QTest::newRow("nothing loaded yet: the host's probe") << QVariantMap{} << host << host;
    // The layer count belongs to the loaded model. After the unload the name from the engine stays
    // and the count goes.
    QTest::newRow("layers on a GPU")
        << QVariantMap{{u"device"_s, gpu}, {u"gpusFound"_s, gpu}, {u"deviceLayers"_s, 29}, {u"deviceLayersTotal"_s, 29}}
        << gpu + u" (29/29 layers)"_s << gpu;
    QTest::newRow("part of the layers")
        << QVariantMap{{u"device"_s, gpu}, {u"gpusFound"_s, gpu}, {u"deviceLayers"_s, 12}, {u"deviceLayersTotal"_s, 29}}
        << gpu + u" (12/29 layers)"_s << gpu;
    // Streamed experts: a GPU was found, the model was kept off it.
    QTest::newRow("GPU found, model on the CPU")
        << QVariantMap{{u"device"_s, QString()}, {u"gpusFound"_s, gpu}, {u"deviceLayers"_s, 0}, {u"deviceLayersTotal"_s, 29}}
        << gpu + u" (model on the CPU)"_s << gpu;
    // The host sees an adapter, but no back end of the engine can use it.
    QTest::newRow("engine found no GPU")
        << QVariantMap{{u"device"_s, QString()}, {u"gpusFound"_s, QString()}, {u"deviceLayers"_s, 0}}
        << u"No GPU found (CPU only)"_s << u"No GPU found (CPU only)"_s;
    // An engine without the device export sends no device keys.
    QTest::newRow("reply without device keys") << QVariantMap{{u"nLayers"_s, 29}} << host << host;
}

// Checks the graphics label at four moments: before a load, after it, after the unload and after
// new host statistics. Once the engine has reported its devices, its word outranks the host's
// probe.
void TestStagingDeck::gpuLineFollowsTheEngine()
{
    QFETCH(QVariantMap, devices);
    QFETCH(QString, loaded);
    QFETCH(QString, afterUnload);

    m_state->gpuModel = u"Radeon RX 7600"_s;
    m_state->requestUpdate();
    QCOMPARE(shownGauges().at(2)->label(), u"Radeon RX 7600"_s);
    // An empty map means that no load took place. The unload event below is sent even then and
    // must leave the host's name in place.
    if (!devices.isEmpty())
    {
        QVariantMap reply = devices;
        reply.insert(u"type"_s, u"loaded"_s);
        // The reply names the small model's own path, as a real load of it would.
        reply.insert(u"filePath"_s, m_state->modelPathFor(spec(kSmall)));
        m_fakes->worker->sendEvent(reply);
        QVERIFY(m_state->loadedModel);
    }
    QCOMPARE(shownGauges().at(2)->label(), loaded);
    m_fakes->worker->sendEvent({{u"type"_s, u"unloaded"_s}});
    QVERIFY(!m_state->loadedModel);
    QCOMPARE(shownGauges().at(2)->label(), afterUnload);
    // The host's next statistics change the host's name only.
    m_state->gpuModel = u"Radeon RX 7700"_s;
    m_state->requestUpdate();
    // Only rows still showing the probe's name follow the change to the new adapter. Rows where
    // the engine has spoken keep its text, "No GPU found (CPU only)" included.
    QCOMPARE(shownGauges().at(2)->label(), afterUnload == u"Radeon RX 7600"_s ? u"Radeon RX 7700"_s : afterUnload);
}

void TestStagingDeck::sovereignModeStaysOffTheHost()
{
    find<QToolButton>(u"tile-sovereign"_s)->click();
    // Gives a stray host call time to reach the log before the log is checked to be empty.
    QTest::qWait(20);
    QCOMPARE(m_state->hostRamReserveGb, 1.2);
    QCOMPARE(m_state->tabIndex, 0);
    QVERIFY(m_state->stagingStatus.startsWith(u"Pure Corvane Sovereign Mode active"_s));
    QCOMPARE(launchLog(), QStringList());
    // A reserve of 1.2 has no step of its own and shows as step 0, which stands for 1.0. If moving
    // the slider to match were taken for a user's choice, the reserve would drop to 1.0; the next
    // check rules that out.
    QCOMPARE(find<QSlider>(u"reserveSlider"_s)->value(), 0);
    QCOMPARE(m_state->hostRamReserveGb, 1.2); // showing it moved nothing
    QCOMPARE(find<QLabel>(u"reserveLine"_s)->text(),
             u"Host Environment RAM Reserve: 1.2 GB / 16.0 GB Total (Pure Corvane Sovereign Shell)"_s);
}

// Takes two models through leg, reconciler and back, comparing the charged total at each change of
// role.
void TestStagingDeck::legAndReconcilerChips()
{
    const QString small = u"gateCard-"_s + kSmall;
    const QString large = u"gateCard-"_s + kLarge;
    QPushButton *smallLeg = find(u"legChip"_s, small);
    QPushButton *largeLeg = find(u"legChip"_s, large);
    QVERIFY(smallLeg && largeLeg);
    QCOMPARE(smallLeg->text(), u"+ SELECT VESKO LEG"_s);

    // The larger model is tapped first, so the expected list shows that legs keep the order of the
    // taps and not that of the catalogue.
    largeLeg->click();
    smallLeg->click();
    QCOMPARE(m_state->selectedLegIds, (QStringList{kLarge, kSmall}));
    QCOMPARE(find(u"engageButton"_s)->text(), u"ENGAGE VESKO (2 LEGS) -> CHAT"_s);
    // Read before a reconciler chip is tapped, so this is the small model's charge as a plain leg.
    const double smallLegCharge = m_state->estimateModelRamGb(spec(kSmall));
    const double largeHot = m_state->estimateModelHotRamGb(spec(kLarge));

    // The large leg becomes the reconciler too: charged once, at its rate.
    find(u"reconcilerChip"_s, large)->click();
    QCOMPARE(m_state->reconcilerId, kLarge);
    // Were the large model counted in both roles, its leg charge would be in the sum as well.
    QCOMPARE(m_state->selectedVeskoTotalRamGb(), smallLegCharge + 0.72 * largeHot);
    QCOMPARE(find(u"reconcilerChip"_s, large)->text(), u"\u2605 VESKO RECONCILER"_s);
    QVERIFY(find<QLabel>(u"cardTitle"_s, large)->text().startsWith(u"\u2605 "_s));

    // The small one takes the reconciler's place; the large is a plain leg again.
    find(u"reconcilerChip"_s, small)->click();
    QCOMPARE(m_state->reconcilerId, kSmall);
    QVERIFY(!find(u"reconcilerChip"_s, large)->isChecked());
    const double total = m_state->selectedVeskoTotalRamGb();
    QCOMPARE(total, 0.72 * m_state->estimateModelHotRamGb(spec(kSmall)) + m_state->estimateModelRamGb(spec(kLarge)));
    // The budget of 10.625 is printed as 10.63, but the remainder is taken from the unrounded
    // figure, so the two printed numbers need not add up to the last digit.
    QCOMPARE(find<QLabel>(u"capacityLine"_s)->text(),
             u"AI Capacity Gate: %1 GB Selected / 10.63 GB Usable AI Budget (%2 GB Remaining)"_s.arg(
                 QString::number(total, 'f', 2), QString::number(10.625 - total, 'f', 2)));

    smallLeg->click();
    QCOMPARE(m_state->selectedLegIds, QStringList{kLarge});
    // Dropping the leg must leave the model's role as reconciler alone. Had the role gone with the
    // leg, this tap would set it again instead of clearing it.
    find(u"reconcilerChip"_s, small)->click();
    QCOMPARE(m_state->reconcilerId, std::nullopt);
}

// Fills the budget by raising the reserve after a pick. The other card must then refuse both
// roles, while the pick already made stays and can still be undone.
void TestStagingDeck::lockedCardsRefuseNewPicksOnly()
{
    const QString large = u"gateCard-"_s + kLarge;
    find(u"legChip"_s, u"gateCard-"_s + kSmall)->click();
    // Turns the relay off, so models are charged at their full hot RAM, which makes the small
    // budget below fill up with one pick.
    find(u"allHotChip"_s)->click();
    QVERIFY(!m_state->relayMode);
    find(u"allHotChip"_s)->click(); // the selected chip stays selected
    QVERIFY(!m_state->relayMode);
    QVERIFY(find(u"allHotChip"_s)->isChecked());

    // 16 GiB less 13.5: a budget of 2.5 GiB, less the small model's hot RAM.
    find<QSlider>(u"reserveSlider"_s)->setValue(25);
    QCOMPARE(m_state->hostRamReserveGb, 13.5);
    const double remaining = m_state->remainingVeskoCapacityGb();
    const double need = m_state->estimateModelRamGb(spec(kLarge));
    // Confirms that the case really is a locking one, with the same margin of 0.02 as the gate's
    // rule. If the catalogue's sizes changed, this would fail here and not at a puzzling later
    // line.
    QVERIFY(need > remaining + 0.02);
    QPushButton *leg = find(u"legChip"_s, large);
    QVERIFY(!leg->isEnabled());
    QVERIFY(!find(u"reconcilerChip"_s, large)->isEnabled());
    QCOMPARE(leg->text(), u"\U0001f512 CAP FULL (+LEG)"_s);
    QCOMPARE(find(u"reconcilerChip"_s, large)->text(), u"\U0001f512 CAP FULL"_s);
    QCOMPARE(find<QLabel>(u"cardLine"_s, large)->text(),
             u"\U0001f512 DYNAMIC CAPACITY GATE LOCKED: Needs %1 GB, but only %2 GB remains in your AI budget. "
             u"Deselect another model or lower Host Reserve slider to unlock!"_s.arg(
                 QString::number(need, 'f', 2), QString::number(remaining, 'f', 2)));
    // This pointer and the leg's are used again after the unlock, so the card has to be updated in
    // place and not rebuilt.
    auto *dim = qobject_cast<QGraphicsOpacityEffect *>(m_tab->findChild<QWidget *>(large)->graphicsEffect());
    QCOMPARE(dim->opacity(), 0.52);
    // The pick already made stays.
    QCOMPARE(m_state->selectedLegIds, QStringList{kSmall});
    QVERIFY(find(u"legChip"_s, u"gateCard-"_s + kSmall)->isEnabled());

    // Back to the relay's charges and a small reserve: it unlocks.
    find(u"relayChip"_s)->click();
    // Step 0 is a reserve of 1.0 GB. That leaves 15 of the 16, and min(15, max(10.5, 12.75)) gives
    // a budget of 12.75.
    find<QSlider>(u"reserveSlider"_s)->setValue(0);
    QVERIFY(leg->isEnabled());
    QCOMPARE(dim->opacity(), 1.0);
    QCOMPARE(leg->text(), u"+ SELECT VESKO LEG"_s);
}

// Follows a solo mount from tap to mounted label, then engages, with a model and without one. The
// worker's list of loads shows which of the taps started a load.
void TestStagingDeck::soloMountAndEngage()
{
    const QString path = m_state->modelPathFor(spec(kSmall));
    QVERIFY(QDir().mkpath(m_sandbox.path() + u"/models"_s));
    QFile file(path);
    // Resizing gives the file the catalogue's exact size without writing its contents. The work
    // may stand inside QVERIFY, which evaluates its argument in every build, unlike Q_ASSERT.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(spec(kSmall).sizeBytes));
    file.close();

    QPushButton *solo = find(u"soloButton"_s, u"gateCard-"_s + kSmall);
    QCOMPARE(solo->text(), u"SOLO MOUNT"_s);
    solo->click();
    QCOMPARE(m_fakes->worker->loadCalls.size(), 1);
    QCOMPARE(m_fakes->worker->loadCalls.first().path, path);
    QVERIFY(!m_state->flightDeckAutoRoute);
    QCOMPARE(m_state->tabIndex, 0);
    QVERIFY(!solo->isEnabled()); // the load runs

    // The end of the load is set by hand here rather than sent as a worker event: the running flag
    // is cleared and the loaded path is made to match the card's model.
    m_state->modelLoading = false;
    m_state->loadedModel = LoadedModelInfo{.filePath = path};
    // Leaves the chat tab first; otherwise the check for tab 0 after engaging would prove nothing.
    m_state->setTabIndex(1);
    m_state->requestUpdate();
    QCOMPARE(solo->text(), u"MOUNTED SOLO"_s);

    find(u"engageButton"_s)->click();
    QVERIFY(m_state->flightDeckAutoRoute);
    QCOMPARE(m_state->tabIndex, 0);
    QCOMPARE(m_fakes->worker->loadCalls.size(), 1); // engaging loads nothing

    // With nothing downloaded only the note shows; engage still opens the chat.
    m_state->downloadedModels.clear();
    m_state->loadedModel.reset();
    m_state->setTabIndex(1);
    m_state->requestUpdate();
    // One turn of the event loop lets pending layout and deletion work finish before the note's
    // visibility and the card's absence are checked.
    QTest::qWait(0);
    QVERIFY(find<QLabel>(u"noModelsNote"_s)->isVisible());
    // The note names the folder the models are read from.
    QVERIFY2(find<QLabel>(u"noModelsNote"_s)->text().endsWith(u"place .gguf files in %1/models."_s.arg(m_sandbox.path())),
             qPrintable(find<QLabel>(u"noModelsNote"_s)->text()));
    QVERIFY(!m_tab->findChild<QWidget *>(u"gateCard-"_s + kSmall));
    find(u"engageButton"_s)->click();
    QCOMPARE(m_state->tabIndex, 0);
}

void TestStagingDeck::catalogueListsEntriesWithAnAddressOrAFile()
{
    // The row is looked up once and used through the updates below, so these also show that a row
    // is changed in place when its model's state changes.
    QWidget *row = m_tab->findChild<QWidget *>(u"catalogRow-"_s + kSmall);
    QVERIFY(row);
    QVERIFY(row->findChild<QLabel *>(u"downloadedMark"_s)->isVisible());
    QVERIFY(!row->findChild<QPushButton *>(u"getButton"_s)->isVisible());
    m_state->downloadedModels.clear();
    m_state->requestUpdate();
    QVERIFY(row->findChild<QPushButton *>(u"getButton"_s)->isVisible());
    QVERIFY(row->findChild<QPushButton *>(u"getButton"_s)->isEnabled());
    // A download of another model is enough to disable this row's button, so a second one cannot
    // be started from here meanwhile.
    m_state->downloadingId = kLarge;
    m_state->requestUpdate();
    QVERIFY(!row->findChild<QPushButton *>(u"getButton"_s)->isEnabled());
    m_state->downloadingId.reset();

    // An entry without an address (a file the folder scan found) shows only while its file is there.
    const HubModelSpec found{.modelId = u"custom_found"_s, .title = u"found"_s, .fileName = u"found.gguf"_s,
                             .sizeBytes = 200 * 1048576};
    // The catalogue belongs to the process and not to the state, so this entry outlives the test.
    // Later tests do not list it unless they also mark it as downloaded.
    kVerifiedHubModels().appendScanned(found);
    m_state->requestUpdate();
    QVERIFY(!m_tab->findChild<QWidget *>(u"catalogRow-custom_found"_s));
    m_state->downloadedModels.insert(found.modelId, found.sizeBytes);
    m_state->requestUpdate();
    QWidget *foundRow = m_tab->findChild<QWidget *>(u"catalogRow-custom_found"_s);
    QVERIFY(foundRow);
    // With no address there is nothing to get, and with the file present nothing to import, so
    // both buttons stay hidden.
    QVERIFY(!foundRow->findChild<QPushButton *>(u"getButton"_s)->isVisible());
    QVERIFY(!foundRow->findChild<QPushButton *>(u"importButton"_s)->isVisible());
}

void TestStagingDeck::ringCardClosesTheDeck()
{
    // The last card of the column is the ring card, and it follows the ring's state.
    QWidget *ring = m_tab->findChild<QWidget *>(u"ringCard"_s);
    QVERIFY(ring);
    QVERIFY(ring->isVisible());
    QVERIFY(ring->geometry().top() > m_tab->findChild<QWidget *>(u"rigCard"_s)->geometry().bottom());
    // Ready, polling the sandbox folder's ledger file.
    const QString ledger = m_sandbox.path() + u"/ring_60_10rounds.json"_s;
    // The trailing space in the expected text makes the path end there, so a longer file name
    // would not match.
    QVERIFY2(ring->findChild<QLabel *>(u"ringStatus"_s)->text().contains(u"(Polling "_s + ledger + u' '),
             qPrintable(ring->findChild<QLabel *>(u"ringStatus"_s)->text()));
    // A status set on the state replaces the ready text entirely.
    m_state->ringStatus = u"Round 4/10 checkpoint"_s;
    m_state->requestUpdate();
    QCOMPARE(ring->findChild<QLabel *>(u"ringStatus"_s)->text(), u"Round 4/10 checkpoint"_s);
}

// Walks the list page by page and notes each row the first time it touches the viewport, together
// with the scroll position. The caller can return to that position later to bring the same row
// back.
QList<std::pair<QString, int>> TestStagingDeck::pageThrough(LazyColumn *list, const QString &rowPrefix)
{
    QScrollBar *bar = list->verticalScrollBar();
    bar->setValue(0);
    QList<std::pair<QString, int>> found;
    // A row cut by the edge of one page shows again on the next, so identifiers already noted are
    // skipped.
    QSet<QString> seen;
    while (true)
    {
        const QList<QWidget *> placed = list->placedWidgets();
        // A list that made a widget per entry would pass the order check but be far too slow. The
        // empty result makes the caller's size comparison fail instead.
        if (placed.size() >= 200)
            return {}; // a row per entry, not per view
        for (const QWidget *row : placed)
        {
            const QString id = row->objectName().mid(rowPrefix.size());
            // Rows placed just outside the view are ignored here, since a user could not see them
            // at this position.
            if (row->objectName().startsWith(rowPrefix) && row->geometry().intersects(list->viewport()->rect())
                && !seen.contains(id))
            {
                seen.insert(id);
                found.append({id, bar->value()});
            }
        }
        // Tested after the rows at this position were noted, so the last page is included. A page
        // step stops at the maximum, which guarantees that the loop ends.
        if (bar->value() >= bar->maximum())
            return found;
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        // Posted events (layout requests, rows that left reach) go as the
        // event loop would let them: a queue left to grow is searched on
        // every post and every deletion.
        QCoreApplication::sendPostedEvents();
        // Deferred deletions are asked for by type, because the plain call above can leave them
        // queued until control returns to an event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void TestStagingDeck::everyModelOfAFullFolderCanBeReachedAndSelected_data()
{
    QTest::addColumn<QString>("listName");
    QTest::addColumn<QString>("rowPrefix");
    QTest::newRow("capacity gate") << u"gateCards"_s << u"gateCard-"_s;
    QTest::newRow("catalogue") << u"catalogueRows"_s << u"catalogRow-"_s;
}

// A folder of ten thousand runnable files: paging through either list from
// its top shows every model once, in the list's order, with only the rows
// near view made; a pick made on a row holds when the row has scrolled away
// and is made again.
void TestStagingDeck::everyModelOfAFullFolderCanBeReachedAndSelected()
{
    QFETCH(QString, listName);
    QFETCH(QString, rowPrefix);
    ModelsFolderListing listing;
    listing.folderReady = true;
    // The numbers are padded to five digits, as in fixture-model-00042.gguf, so that sorting by
    // name and by number gives the same order. The listing exists in memory only; no files are
    // created for it.
    for (int i = 0; i < 10000; ++i)
        listing.plainFiles.append({u"fixture-model-%1.gguf"_s.arg(i, 5, 10, QChar(u'0')), 52428800 + 4096});
    ModelsScanResult scanned = composeModelsScan(listing, kVerifiedHubModels(), m_sandbox.path() + u"/models"_s);
    QSet<QString> scannedIds;
    for (const auto &[modelId, sizeBytes] : scanned.downloaded.entries())
    {
        m_state->downloadedModels.insert(modelId, sizeBytes);
        // Remembered because the catalogue list also holds entries whose file is not there, and
        // those carry no downloaded mark.
        scannedIds.insert(modelId);
    }
    m_state->requestUpdate();

    const bool gate = listName == u"gateCards"_s;
    QStringList wanted;
    // The expected order comes from the functions that give the deck its entries. The test is
    // therefore about the list showing each of them, not about which ones qualify.
    for (const HubModelSpec &entry : gate ? DeckFigures::gateEntries(*m_state) : DeckFigures::catalogueEntries(*m_state))
        wanted.append(entry.modelId);
    QVERIFY(wanted.size() >= 10000);
    auto *list = m_tab->findChild<LazyColumn *>(listName);
    // With no viewport height no row would count as seen, and the paging would come back empty for
    // the wrong reason.
    QVERIFY(list && list->isVisible() && list->viewport()->height() > 0);
    const QList<std::pair<QString, int>> found = pageThrough(list, rowPrefix);
    QStringList foundIds;
    for (const auto &[id, position] : found)
        foundIds.append(id);
    // The sizes are compared first, since a difference in count is easier to read than one between
    // two lists of ten thousand names.
    QCOMPARE(foundIds.size(), wanted.size());
    QCOMPARE(foundIds, wanted);

    // The first, a middle and the last model, reached by scrolling.
    for (const qsizetype at : {qsizetype(0), found.size() / 2, found.size() - 1})
    {
        const auto &[id, position] = found.at(at);
        // Back to where the row was first seen. Rows exist only near the view, so the lookup below
        // would find nothing from elsewhere.
        list->verticalScrollBar()->setValue(position);
        QWidget *row = m_tab->findChild<QWidget *>(rowPrefix + id);
        QVERIFY2(row && row->isVisible(), qPrintable(id));
        if (!gate)
        {
            // A file the scan found is on disk; a catalogue entry may be not.
            if (scannedIds.contains(id))
                QVERIFY2(row->findChild<QLabel *>(u"downloadedMark"_s)->isVisible(), qPrintable(id));
            continue;
        }
        QPushButton *leg = row->findChild<QPushButton *>(u"legChip"_s);
        QVERIFY(leg && leg->isEnabled());
        leg->click();
        QVERIFY2(m_state->selectedLegIds.contains(id), qPrintable(id));
        // Away and back: another widget, the same pick.
        list->verticalScrollBar()->setValue(at == 0 ? list->verticalScrollBar()->maximum() : 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The old widget must really be gone. Otherwise the next lookup could return it, and its
        // checked chip would say nothing about the pick being kept in the state.
        QVERIFY(!m_tab->findChild<QWidget *>(rowPrefix + id));
        list->verticalScrollBar()->setValue(position);
        row = m_tab->findChild<QWidget *>(rowPrefix + id);
        QVERIFY2(row && row->findChild<QPushButton *>(u"legChip"_s)->isChecked(), qPrintable(id));
    }
}

// Creates a QApplication, which the widgets here need, unlike the capacity gate's test.
QTEST_MAIN(TestStagingDeck)
#include "teststagingdeck.moc"
