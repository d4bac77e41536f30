// The live heartbeat of a running turn: while the worker is blocked inside one
// engine call, the UI thread reads the engine's live statistics every 2 s and,
// in a burst's decode phase, the spool file the engine appends the answer to.
#include <memory>

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>

#include "common/errorhooks.h"
#include "common/regularfile.h"
#include "shell/chat/heartbeatreading.h"
#include "shell/chat/spooltext.h"
#include "shell/state/corvanemainshellstate.h"
#include "worker/companionpaths.h"
#include "worker/enginelibrarylocation.h"
#include "worker/nativelibrary.h"

namespace
{
    constexpr int kHeartbeatMs = 2000;

    ShellServices::LiveStatsFn bindEngineLiveStats()
    {
        for (const QString &path : EngineLibraryLocation::defaultCandidates())
        {
            // Only an engine the worker already loaded: opening it fresh here
            // would run its initialisers on the UI thread, and before the
            // worker has it there is no turn to watch. The next start retries.
            NativeLibrary library = NativeLibrary::openIfLoaded(path);
            if (!library.isOpen())
                continue;
            // The reference stays for the shell's life, as the binding does.
            if (void *symbol = library.symbol("cv_g72_16", nullptr))
                return reinterpret_cast<ShellServices::LiveStatsFn>(symbol);
        }
        return nullptr;
    }
}

bool CorvaneMainShellState::bindLiveStats()
{
    const ShellServices::LiveStatsFn fn =
        m_services.bindLiveStats ? m_services.bindLiveStats() : bindEngineLiveStats();
    if (!fn)
        return false;
    heartbeatStatsFn = fn;
    if (!heartbeatStats)
        heartbeatStats.emplace();
    return true;
}

void CorvaneMainShellState::startLiveHeartbeat()
{
    stopLiveHeartbeat();
    // The engine may not be loaded yet: the turn that mounts the model (a
    // multi-leg turn, or the first after start) loads it. Each tick tries
    // the binding again until it holds, so such a turn still shows its
    // progress once the engine runs it.
    if (!heartbeatStatsFn)
        bindLiveStats();
    heartbeatTimer = new QTimer(this);
    heartbeatTimer->setInterval(kHeartbeatMs);
    connect(heartbeatTimer, &QTimer::timeout, this, [this] { ErrorHooks::runGuarded([this] { onHeartbeatTick(); }); });
    heartbeatTimer->start();
}

void CorvaneMainShellState::stopLiveHeartbeat()
{
    if (heartbeatTimer)
    {
        heartbeatTimer->stop();
        delete heartbeatTimer;
        heartbeatTimer = nullptr;
    }
    heartbeatStatus.clear();
}

void CorvaneMainShellState::onHeartbeatTick()
{
    if (!m_shown || !generating)
        return;
    if ((!heartbeatStatsFn || !heartbeatStats) && !bindLiveStats())
        return;

    heartbeatStats->fill(0.0);
    heartbeatStatsFn(heartbeatStats->data());
    const HeartbeatReading reading = HeartbeatReading::fromStats(*heartbeatStats);

    heartbeatStatus = reading.statusLine();
    // A figure the engine has not measured yet keeps the last one shown.
    if (reading.rate() > 0)
        liveTokPerSec = reading.rate();
    if (reading.streamedMb > 0)
        liveUfsStreamedMb = reading.streamedMb;
    if (reading.mbPerSec > 0)
        liveUfsMbPerSec = reading.mbPerSec;
    if (reading.rssMb > 0)
        liveVmRssMb = reading.rssMb;
    // The Turn gauge runs with the turn, not only with the worker's replies,
    // which a long single call (a burst, a center-tap run) sends none of; the
    // seconds are this turn's once a reply of it came and the engine runs one.
    if (m_turnReplySeen && (reading.phase == 1 || reading.phase == 2) && reading.seconds > 0)
        liveTurnWallSec = reading.seconds;
    requestUpdate();

    // Before a reply of this turn arrived, the spool may still hold the text
    // of the turn (or API request) the worker ran before; a streamed turn
    // writes none, its text comes with its replies.
    if (reading.wantsSpoolRead() && !spoolReadInFlight && m_turnReplySeen && m_turnMaySpool)
        readSpoolFile();
}

void CorvaneMainShellState::readSpoolFile()
{
    spoolReadInFlight = true;
    const QString path = m_services.spoolFilePath.isEmpty() ? CompanionPaths::spoolFile() : m_services.spoolFilePath;
    auto promise = std::make_shared<QPromise<QByteArray>>();
    QFuture<QByteArray> read = promise->future();
    promise->start();
    // Off the UI thread: the disk may be slow. Only a regular file is read,
    // and only up to a cap far above any answer, so a FIFO or a device put
    // in its place can neither hang the read nor fill the memory.
    constexpr qint64 kSpoolReadCap = 64 * 1024 * 1024;
    QThreadPool::globalInstance()->start([promise, path] {
        RegularFileRead spool = readRegularFile(path, kSpoolReadCap);
        if (spool.isRead())
            promise->addResult(std::move(spool.bytes));
        promise->finish();
    });
    const qint64 turnTag = m_turnTag;
    read.then(this, [this, turnTag](const QFuture<QByteArray> &done) {
        spoolReadInFlight = false;
        // A missing or unreadable file shows nothing; so does a read that
        // outlived its turn.
        if (done.resultCount() > 0 && turnTag == m_turnTag)
            ErrorHooks::runGuarded([&] { showSpoolText(done.result()); });
    });
}

void CorvaneMainShellState::showSpoolText(const QByteArray &bytes)
{
    if (!m_shown || !generating || bytes.isEmpty() || !lastTurnIsAssistant())
        return;
    const QString spoolText = decodeSpoolBytes(bytes);
    if (spoolText.isEmpty())
        return;
    ChatTurnItem &turn = messages.last();
    const QString shown = spoolDisplayText(turn.text.toString(), spoolText);
    if (shown.isEmpty() || shown == turn.text)
        return;
    turn.text = shown;
    requestUpdate();
    // The growing answer stays in view, as it does for streamed tokens.
    scrollToBottom();
}
