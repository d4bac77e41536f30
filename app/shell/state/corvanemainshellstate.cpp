#include "shell/state/corvanemainshellstate.h"

#include <QDir>
#include <QNetworkReply>
#include <QTextDocument>
#include <QTimer>

#include "common/errorhooks.h"
#include "hub/hubcatalogue.h"
#include "hub/hubvisibility.h"
#include "shell/channels/unavailabledevicechannel.h"
#include "shell/state/modelhubbookkeeping.h"
#include "shell/state/pendingshellparts.h"

namespace
{
    constexpr int kRingReloadIntervalMs = 4000;
    constexpr qint64 kRingRounds = 10;

    // Takes the pointer by reference so the member itself ends up null. A null timer is accepted,
    // as teardown may run on a shell that never started.
    void cancelTimer(QTimer *&timer)
    {
        if (!timer)
            return;
        timer->stop();
        delete timer;
        timer = nullptr;
    }

    // Nulling the member lets later checks, such as the one in scrollToBottom(), see that the
    // object is gone.
    template <typename T>
    void release(T *&object)
    {
        delete object;
        object = nullptr;
    }
}

CorvaneMainShellState::CorvaneMainShellState(ShellServices services, QObject *parent)
    : QObject(parent)
    , loadPathInput(new QTextDocument(this))
    , promptInput(new QTextDocument(this))
    , promptFocus(new FocusState(this))
    , transcriptScroll(new ScrollState(this))
    , apiTurnChain(QtFuture::makeReadyVoidFuture())
    , m_services(std::move(services))
    , m_modelHub(std::make_unique<ModelHubBookkeeping>())
{
    // The worker factory is the one service the constructor insists on; those for the parts and
    // the device channel may be empty.
    Q_ASSERT(m_services.createWorkerController);
    m_worker = m_services.createWorkerController();
    m_parts = m_services.createParts ? m_services.createParts(*this) : nullptr;
    // Covers both an absent factory and one that returned null, so m_parts can be used without a
    // null check.
    if (!m_parts)
        m_parts = std::make_unique<PendingShellParts>();
}

CorvaneMainShellState::~CorvaneMainShellState()
{
    teardown();
}

IDeviceChannel &CorvaneMainShellState::deviceChannel()
{
    if (!m_deviceChannel && m_services.createDeviceChannel)
        m_deviceChannel = m_services.createDeviceChannel();
    // The fallback is kept like a real channel, so a factory that returned null is not asked
    // again.
    if (!m_deviceChannel)
        m_deviceChannel = std::make_unique<UnavailableDeviceChannel>();
    return *m_deviceChannel;
}

void CorvaneMainShellState::start()
{
    // A shell that was torn down cannot restart: its worker is disposed of and its input documents
    // are deleted.
    if (m_started || m_tornDown)
        return;
    m_started = true;
    m_shown = true;

    // Each step runs in its own guarded zone: one that fails is recorded and
    // the next still runs, as none of them is awaited.
    ErrorHooks::runGuarded([this] { initPresets(); });
    ErrorHooks::runGuarded([this] {
        // The chat tab redraws when its input gains or loses focus.
        connect(promptFocus, &FocusState::focusChanged, this, [this] {
            if (m_shown)
                requestUpdate();
        });
    });
    ErrorHooks::runGuarded([this] {
        // Connected before the parts begin, so events their work causes are received. The
        // connection is kept for teardown() to cut.
        workerSubscription = connect(m_worker.get(), &IWorkerController::workerEvent, this,
                                     &CorvaneMainShellState::onWorkerEvent);
    });
    ErrorHooks::runGuarded([this] { m_parts->loadBundledSwitchRomHeader(); });
    ErrorHooks::runGuarded([this] { m_parts->refreshDeviceAndStorage(); });
    ErrorHooks::runGuarded([this] { m_parts->startAdbBridgePoller(); });
    ErrorHooks::runGuarded([this] { m_parts->startUsbBridgeServer(); });
    ErrorHooks::runGuarded([this] { m_parts->loadRing60Ledger(); });
    ErrorHooks::runGuarded([this] {
        ringTimer = new QTimer(this);
        ringTimer->setInterval(kRingReloadIntervalMs);
        // The tick runs long after the enclosing guard has returned, so it needs its own. The
        // first comes after 4 seconds; the direct load above covers the start.
        connect(ringTimer, &QTimer::timeout, this, [this] { ErrorHooks::runGuarded([this] { onRingTimerTick(); }); });
        ringTimer->start();
    });
}

void CorvaneMainShellState::teardown()
{
    if (m_tornDown)
        return;
    // Set before the steps, so a call that re-enters from one of them returns at once.
    m_tornDown = true;

    // Precedes the abort, so code reacting to the ended transfer already finds the download
    // paused.
    downloadPaused = true;
    if (downloadClient)
        ErrorHooks::runGuarded([this] { downloadClient->abort(); });
    ErrorHooks::runGuarded([this] { m_parts->stopUsbBridgeServer(); });
    // Cut before dispose(), so nothing the worker emits while closing reaches onWorkerEvent().
    QObject::disconnect(workerSubscription);
    cancelTimer(notepadTimer);
    cancelTimer(adbPollTimer);
    cancelTimer(ringTimer);
    ErrorHooks::runGuarded([this] { stopLiveHeartbeat(); });
    ErrorHooks::runGuarded([this] { m_worker->dispose(); });
    // These four are children of the shell; deleting one also removes it from its parent, so
    // QObject's destructor will not delete it twice.
    release(promptFocus);
    release(promptInput);
    release(loadPathInput);
    release(transcriptScroll);
    m_shown = false;
}

void CorvaneMainShellState::initPresets()
{
    Q_ASSERT_X(!m_presetsInitialised, "initPresets", "the presets are set once per shell");
    if (m_presetsInitialised)
        return;
    m_presetsInitialised = true;

    ShellPresets built = buildShellPresets();
    personas = std::move(built.personas);
    bioLegNames = std::move(built.bioLegNames);
    bioGlyphs8 = std::move(built.bioGlyphs8);
    presets = std::move(built.presets);
    quadPresets = std::move(built.quadPresets);
    octaLegNames = std::move(built.octaLegNames);
    octaGlyphs8 = std::move(built.octaGlyphs8);
}

HubModelList CorvaneMainShellState::visibleHubModels() const
{
    const HubVisibilityContext context{
        .downloadedModels = downloadedModels,
        .downloadingId = downloadingId,
        .loadedModelPath = loadedModel ? std::optional<QString>(loadedModel->filePath) : std::nullopt,
    };
    return m_visibleHubModels.visible(kVerifiedHubModels().entries(), context, hubShowAll);
}

QString CorvaneMainShellState::modelsDirPath() const
{
    // An unset or empty sandbox falls back to the temporary folder: "/data/app" gives
    // "/data/app/models", while no sandbox with a temporary folder of "/tmp" gives "/tmp/models".
    const QString base = sandboxDir && !sandboxDir->isEmpty() ? *sandboxDir : QDir::tempPath();
    return base + QStringLiteral("/models");
}

void CorvaneMainShellState::setSandboxDir(const QString &dir)
{
    sandboxDir = dir;
    // The error hooks kept their records until now.
    ErrorHooks::setSandboxDir(dir);
}

void CorvaneMainShellState::setTabIndex(qint64 index)
{
    if (tabIndex == index)
        return;
    tabIndex = index;
    requestUpdate();
}

void CorvaneMainShellState::onRingTimerTick()
{
    // Once ringRoundsDone reaches 10, ticks do nothing, though the timer runs on until teardown.
    if (m_shown && ringRoundsDone < kRingRounds)
        m_parts->loadRing60Ledger();
}

void CorvaneMainShellState::requestUpdate()
{
    emit changed();
}
