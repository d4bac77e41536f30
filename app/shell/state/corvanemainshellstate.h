#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include <QFuture>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include "hub/download/modeldownloader.h"
#include "hub/downloadedmodels.h"
#include "hub/hubmodelspec.h"
#include "hub/visiblehubmodelsmemo.h"
#include "shell/models/modelremoval.h"
#include "shell/models/rigfit.h"
#include "shell/presets/presets.h"
#include "shell/records/chatturnitem.h"
#include "shell/records/loadedmodelinfo.h"
#include "shell/records/loadedproxyinfo.h"
#include "shell/records/spikeresults.h"
#include "shell/records/stage12telemetry.h"
#include "shell/state/soundoutput.h"
#include "shell/state/focusstate.h"
#include "shell/state/scrollstate.h"
#include "shell/state/shellservices.h"

struct LoadFailure;
struct ModelHubBookkeeping;
struct ModelsFolderListing;
struct ModelsScanDraft;
class QHttpServer;
class QNetworkReply;
class QTextDocument;
class QTimer;

// Everything the shell knows for the rest of the run: device figures,
// settings, busy flags, the chat history, download and model state, benchmark
// and ring state, the bridges' bookkeeping and the timers. Every part of the
// shell reads and writes these fields by name. UI thread only.
//
// Lifecycle: constructed (the defaults below) -> start() once when the shell
// is first shown -> changed by every part, each change followed by
// requestUpdate() -> teardown() once when the shell view goes away.
//
// The three busy marks every road consults before it sends engine work are
// `generating`, `modelLoading` and `adbCommandId`.
class CorvaneMainShellState final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CorvaneMainShellState)

public:
    // Native binding of the engine's live statistics (8 doubles).
    using LiveStatsFn = void (*)(double *);

    explicit CorvaneMainShellState(ShellServices services, QObject *parent = nullptr);
    ~CorvaneMainShellState() override;

    // The one device channel to the host, created the first time it is used.
    IDeviceChannel &deviceChannel();
    bool hasDeviceChannel() const { return m_deviceChannel != nullptr; }

    qint64 tabIndex = 1; // 0 chat, 1 staging deck, 2 spikes, 3 ring; opens on the deck
    bool appStartLogged = false;
    std::optional<QString> bestModelPath;
    std::optional<QString> sandboxDir; // set through setSandboxDir
    QString deviceModel = QStringLiteral("Windows x64 Workstation");
    QString socModel = QStringLiteral("x86_64 AVX2 Processor");
    QString androidRelease;
    QString gpuModel = QStringLiteral("DirectX 12 GPU");
    // The GPU devices the engine's library found, as the worker's `loaded`
    // reply names them (empty: none); unknown until a model has loaded.
    std::optional<QString> engineGpus;
    qint64 gpuVramBytes = 0;
    qint64 cpuThreads = 8;
    bool isBootShell = false;
    qint64 freeUfsBytes = 0;
    qint64 totalUfsBytes = 0;
    qint64 availRamBytes = 0;
    qint64 totalRamBytes = 0;
    qint64 languageCount = 0;
    bool rigScanRunning = false;
    bool rigScanDone = false;
    double rigDiskMbPerSec = 0.0;
    double rigAvx2Gops = 0.0;
    bool rigUnbufferedIo = true;
    double hostRamReserveGb = 3.5;
    bool relayMode = true;
    bool flightDeckAutoRoute = true;
    QStringList selectedLegIds; // a set that keeps selection order
    std::optional<QString> reconcilerId;
    bool legsSeeded = false;
    QString stagingStatus = QStringLiteral("Sovereign Pre-Desktop Staging Shell Ready");
    bool hubExpanded = true;
    DownloadedModels downloadedModels;
    // Entries whose file is on disk but cannot be loaded, with the reason in
    // a user's words; no automatic choice and no load control offers them.
    QHash<QString, QString> unloadableModels;
    std::optional<QString> downloadingId;
    qint64 downloadBytesDone = 0;
    qint64 downloadBytesTotal = 0;
    double downloadRateMbPerSec = 0.0;
    QString downloadEtaText = QStringLiteral("--:--");
    qint64 downloadRetryCount = 0;
    bool downloadPaused = false;
    QPointer<QNetworkReply> downloadClient; // the running download's request
    QTextDocument *loadPathInput = nullptr;  // owned; released by teardown()

    IWorkerController &worker() { return *m_worker; }
    QMetaObject::Connection workerSubscription;

    bool modelLoading = false;
    bool proxyLoading = false;
    bool generating = false;
    bool stopRequested = false;
    std::optional<LoadedModelInfo> loadedModel;
    std::optional<LoadedProxyInfo> loadedProxy;
    std::optional<Stage12Telemetry> stage12;
    std::optional<QString> statusBanner;
    // A download's failure stays in view when a later message takes the
    // banner: both are shown until the banner is closed or a download starts.
    std::optional<QString> downloadFailureBanner;
    // What the banner shows: the message, and a download's failure beside it.
    std::optional<QString> shownBanner() const;
    void closeBanner();
    bool autoRoute = true;
    bool streamTokens = false;
    bool voiceOn = true;
    QString notepadSpoken;
    qint64 noteCounter = 0;
    QString notepadStatus = QStringLiteral("Idle (TTS Unbound)");
    QTimer *notepadTimer = nullptr;  // owned while set
    QTimer *adbPollTimer = nullptr;  // owned while set
    std::optional<QString> adbCommandId;
    std::optional<bool> adbSavedVoiceOn;
    qint64 ch6Status = 0;
    qint64 routeGear = 1;
    qint64 activeChannels = 1;
    qint64 totalSweeps = 0;
    QTimer *heartbeatTimer = nullptr; // owned while set
    QString heartbeatStatus;
    std::optional<std::array<double, 8>> heartbeatStats;
    LiveStatsFn heartbeatStatsFn = nullptr;
    qint64 odirectMode = 2;
    qint64 personaIndex = 0;
    QList<PersonaPreset> personas;
    QList<ChatTurnItem> messages;
    QTextDocument *promptInput = nullptr;    // owned; released by teardown()
    FocusState *promptFocus = nullptr;       // owned; released by teardown()
    ScrollState *transcriptScroll = nullptr; // owned; released by teardown()
    double liveTokPerSec = 0.0;
    double liveUfsMbPerSec = 0.0;
    double liveUfsStreamedMb = 0.0;
    double liveMoePageBloatMb = 0.0;
    double liveVmRssMb = 0.0;
    double liveZeroStallPct = 0.0;
    double liveHotCacheUsedMb = 0.0;
    double liveTurnWallSec = 0.0;
    qint64 liveExpertsStreamed = 0;
    QString vortexSummary;
    QString kernelHealth;
    qint64 spikeMode = 0; // 0 biomimetic, 1 octa swarm, 2 quad council, 3 dual fold8
    QList<MosaiqPreset> presets;
    QList<QuadCouncilPreset> quadPresets;
    QStringList octaLegNames;
    QList<GlyphWord> octaGlyphs8;
    QStringList bioLegNames;
    QList<GlyphWord> bioGlyphs8;
    qint64 bioColdProfile = 50;
    bool spikeRunning = false;
    std::optional<QString> spikeError;
    std::shared_ptr<const Biomimetic96bResult> bioResult;
    std::shared_ptr<const OctaSwarmResult> octaResult;
    std::shared_ptr<const QuadCouncilResult> quadResult;
    std::shared_ptr<const SpikeResult> dualResult;
    std::optional<nlohmann::ordered_json> ringLedger;
    qint64 ringRoundsDone = 0;
    qint64 ringSelectedRound = 1;
    qint64 ringSelectedPod = 1;
    bool ringLocalRunning = false;
    QString ringStatus; // empty: ready (RingLedger::statusText)
    QTimer *ringTimer = nullptr; // owned while set
    QHttpServer *httpServer = nullptr; // owned by the loopback bridge
    QMap<QString, std::shared_ptr<QPromise<QVariantMap>>> pendingApiTurns;
    QFuture<void> apiTurnChain; // already complete until the first API turn
    qint64 apiTurnCounter = 0;
    bool pluginFilesPdf = true;
    bool pluginIntents = true;
    bool pluginHtmlPreview = true;
    std::optional<QVariantMap> lastApiTurn;
    bool hubShowAll = false;
    bool spoolReadInFlight = false;

    // Runs the start-up once: presets, the focus listener, the worker
    // subscription, then the parts in order (asset header, device refresh,
    // command-file poller, loopback bridge, ring ledger) and the 4 s ring
    // timer. None is awaited; the worker is not started.
    void start();
    // Runs once: pauses and closes a download, stops the bridge, cancels the
    // worker subscription and the timers, stops the heartbeat, disposes the
    // worker controller, releases the inputs. Sends no unload, writes no file.
    void teardown();
    // True between start() and teardown(): asynchronous steps check it before
    // they touch the view.
    bool isShown() const { return m_shown; }

    // Fills the preset fields; a second call is a programming error.
    void initPresets();

    // The hub's list: the whole catalogue while `hubShowAll` is on, else the
    // entries no hide rule hides.
    HubModelList visibleHubModels() const;

    // The models folder: the sandbox folder's "models", or the temporary
    // folder's while no sandbox folder is known.
    QString modelsDirPath() const;

    void setSandboxDir(const QString &dir);
    void setTabIndex(qint64 index);

    // The ring timer's tick: reloads the ledger while fewer than ten rounds
    // are complete. Public so tests can tick it.
    void onRingTimerTick();
    // The one consumer of worker replies.
    void onWorkerEvent(const QVariantMap &message);

    // The chat's one send action (typed prompt, starter chip, command file):
    // without a text the chat input's text is sent, and the input cleared.
    // False when nothing was started (not shown, a model loading, no text).
    bool sendChatPrompt(const std::optional<QString> &text = std::nullopt);
    // Asked before a prompt goes to the worker: true when a plugin answered it.
    bool tryHandleOfflineAssistantPlugin(const QString &prompt) const;
    // The chat tab's STOP button.
    void stopGeneration();
    // A bubble's speak button: has the host read the turn's text aloud.
    void speakTurnText(const QString &text);
    void readNotepadAloud();
    void stopSpeech();

    // Asks the host to keep the machine awake while a download, a turn or a
    // model load runs; `done` runs once the host answered (failures swallowed).
    void syncKeepActive(std::function<void()> done = {});
    // After the next frame, the transcript jumps to its end.
    void scrollToBottom();

    // (Re)starts the 2 s heartbeat of a running turn: live statistics and,
    // in a burst's decode phase, the spool file as the growing answer.
    void startLiveHeartbeat();
    // Cancels the live heartbeat's timer and empties its status line.
    void stopLiveHeartbeat();
    // One heartbeat tick (public so tests can tick it).
    void onHeartbeatTick();
    // Shows spool text read by a tick (public so tests can feed it).
    void showSpoolText(const QByteArray &bytes);

    // The tag of the chat turn the transcript is waiting for; replies tagged
    // for an older turn are dropped.
    qint64 currentTurnTag() const { return m_turnTag; }

    // Asks the views to show the current state.
    void requestUpdate();

    // ---- Models folder: RAM estimates and fit, the folder scan, activation,
    // secondary models, deletion and import (state/modelhub.cpp). The hub's
    // buttons call these; each ignores a request the busy flags forbid.
    RigFigures rigFigures() const;
    double aiRamBudgetGb() const;
    double estimateModelHotRamGb(const HubModelSpec &spec) const;
    double estimateModelRamGb(const HubModelSpec &spec) const;
    FitVerdict classifyModelForRig(const HubModelSpec &spec) const;
    // The models folder while a sandbox folder is known, else nothing: the
    // temporary folder's is never scanned, searched or deleted from.
    std::optional<QString> trustedModelsDirPath() const;
    // Where the entry's file lies in the models folder (a hub row's load path).
    QString modelPathFor(const HubModelSpec &spec) const;
    // One scan at a time: a request during a scan runs one more after it.
    void scanDownloadedModels(std::function<void()> done = {});
    // Makes a model file the main model; true when `load` went to the worker.
    bool activateModelPath(const QString &path);
    std::optional<QString> findAutoProxyCandidate(const QString &mainPath) const;
    // Loads or unloads the secondary model by hand; true when sent.
    bool mountProxyPath(const QString &path);
    bool unmountProxy();
    // Unloads the entry's model, removes its file and partial download, rescans.
    void deleteModel(const HubModelSpec &spec);
    // What the hub asks before `deleteModel`: the file, its size, and what
    // will happen to it.
    ModelRemovalQuestion deleteModelQuestion(const HubModelSpec &spec) const;
    // Empty unless the entry's file is loaded now (main or secondary model).
    QString modelInUseLine(const HubModelSpec &spec) const;
    // The host's file picker, then a "byom_" entry for the file and its
    // activation. Invocable: the staging deck's import button.
    Q_INVOKABLE void importByomLocalGguf(std::function<void()> done = {});
    // Across restarts (shell/models/modelmemory.h): the first call of a run
    // brings back the imported entries whose files are still there; later
    // imports, forgotten imports and the user's loads are then remembered.
    void recallModels();
    // Once a run, after recallModels(): loads the model the user loaded last
    // again, when nothing is loaded or loading and its file still looks
    // like a model.
    void reloadLastModel();

    // Benchmark runs (spikes/, ring/): the spike library they open, the
    // folder they work in (the sandbox, else the temporary folder) and the
    // parts whose device refresh the rig scan starts.
    QString spikeLibraryPath() const;
    QString benchmarkFolder() const;
    IShellParts &shellParts() { return *m_parts; }
    // The staging deck's scan button (spikes/rigscan.h).
    Q_INVOKABLE void runRigHardwareScan();
    // Counts the ledgers applied, so views see a new one cheaply.
    qint64 ringLedgerGeneration = 0;
    // Ledger reads can overlap (timer and button); each takes a ticket, and a
    // read that ends after a newer one has ended is dropped, so an old file
    // never replaces what a newer read found.
    qint64 ringLedgerReadsStarted = 0;
    qint64 ringLedgerNewestReadEnded = 0;
    // Ledger files already recorded as refused (path and reason), so the
    // 4 s reads do not repeat the record.
    QSet<QString> ringRefusalsRecorded;

    // Model downloads (modeldownloads.cpp). Fetches the entry's file into the
    // models folder, resuming its part file; ignored while a download runs.
    // Progress goes to the download fields, the end to the banner.
    void downloadModel(const HubModelSpec &spec);

    // ---- Staging deck (stagingdeck/deckstate.cpp): the capacity gate's
    // figures over the current selection, and the launches of host
    // environments (a device call, then a refresh, then status and notice).
    double selectedVeskoTotalRamGb() const;
    double remainingVeskoCapacityGb() const;
    void launchHostEnv(const QString &target, std::optional<bool> enable = std::nullopt);

    // The hub card's chat chip (hubactions.cpp): empties the chat, then saves the session (without the report) and
    // flushes the engine's cache, neither awaited.
    void clearChat();

signals:
    void changed();
    // A short message shown at the bottom of the window for durationMs.
    void noticeRequested(const QString &text, int durationMs);
    // The chat input's text was replaced; its cursor goes after the last character.
    void promptInputRestored();

private:
    void continueSend(const QString &prompt, qint64 turnTag);
    void sendTurnCommand(const QString &prompt, qint64 turnTag);
    bool isStaleTurnReply(const QString &type, const QVariantMap &reply) const;
    void onErrorReply(const QString &type, const QVariantMap &reply);
    void onOpenAiResult(const QVariantMap &reply);
    void onLoaded(const QVariantMap &reply);
    void onStage12Done(const QVariantMap &reply);
    void onPrefillDone(const QVariantMap &reply);
    void onTokenUpdate(const QVariantMap &reply);
    void onEarlierTurnReply(const QString &type, const QVariantMap &reply);
    // The turn's text and figures from one token_update.
    static void setTurnFromUpdate(ChatTurnItem &turn, const QString &display, const QVariantMap &reply);
    void onGenDone(const QVariantMap &reply);
    void onStoppedGenDone(const std::optional<QString> &errorText, bool stopCode);
    void onFinishedGenDone(const QVariantMap &reply);
    bool lastTurnIsAssistant() const;
    std::optional<QString> loadedModelFileName() const;
    bool bindLiveStats();
    void onDownloadEnded(const QString &modelId, ModelDownloadEnd end, const QString &error, bool offline = false);
    void readSpoolFile();
    void publishModelsScan(const ModelsFolderListing &listing, const ModelsScanDraft &draft, const QString &folder,
                           const QHash<QString, QString> &refusals);
    void finishModelsScan();
    // A load failure the file itself caused: its entry is offered no more.
    void noteUnloadableFile(const LoadFailure &failure);
    void watchAutoProxyReply(const QString &type);
    void endAutoProxyWait();
    void importPickedFile(const DeviceReply &reply);
    // The entry and record of an imported file; its identifier, or nothing
    // when its name cannot be an entry.
    std::optional<QString> addImportedEntry(const QString &path, qint64 sizeBytes);
    void rememberModels();
    void rememberLoadedModel(const QString &path);

    ShellServices m_services;
    std::unique_ptr<IDeviceChannel> m_deviceChannel;
    std::unique_ptr<IWorkerController> m_worker;
    std::unique_ptr<IShellParts> m_parts;
    bool m_started = false;
    bool m_shown = false;
    bool m_tornDown = false;
    bool m_presetsInitialised = false;
    qint64 m_turnTag = 0;
    SoundOutput::Places m_soundPlaces = SoundOutput::systemPlaces();
    qsizetype m_turnPromptChars = 0; // the running turn's message, to tell when it was cut to fit
    qint64 m_lastTurnTag = 0;
    // A reply of the current turn arrived, so the worker is running it: only
    // then is the spool file this turn's (it is shared with earlier turns and
    // the API road).
    bool m_turnReplySeen = false;
    // Whether the current turn's road can write the spool at all: a burst or
    // a multi-leg turn. A streamed turn never does, so the spool only ever
    // holds an earlier answer then.
    bool m_turnMaySpool = false;
    // The turn before the current one and the index of its answer: a newer
    // prompt stops it, and its last text still lands there.
    struct EarlierTurn
    {
        qint64 tag = 0;
        int index = -1;
    };
    EarlierTurn m_earlierTurn;
    // Whether the current turn's command went to the worker (or failed to):
    // false while the turn waits for the keep-awake reply. A newer prompt that
    // overtakes such a turn drops its empty answer, which nothing will fill.
    bool m_turnCommandSent = true;
    std::unique_ptr<ModelHubBookkeeping> m_modelHub;
    // visibleHubModels() is asked for many times per update.
    mutable VisibleHubModelsMemo m_visibleHubModels;
};
