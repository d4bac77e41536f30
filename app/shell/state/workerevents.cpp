// What each engine worker reply changes in the shell: flags, the three
// records, the transcript's last turn, diagnostics, files and results.
#include <algorithm>

#include <QPointer>
#include <QThreadPool>
#include <QTextDocument>

#include "common/barefilename.h"
#include "common/diagnosticslog.h"
#include "common/errorhooks.h"
#include "common/jsonqt.h"
#include "common/modelskiprecord.h"
#include "shell/chat/assistanttext.h"
#include "shell/chat/replyvalues.h"
#include "shell/chat/stopcodes.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/state/ishellparts.h"
#include "shell/state/loadfailuretext.h"
#include "shell/state/modelnoticetexts.h"
#include "shell/state/turnrate.h"
#include "worker/workerprotocol.h"

using namespace Qt::Literals::StringLiterals;
using namespace ReplyValues;

namespace
{
    // Files the worker passed over because they failed to load, each with the
    // one tried after it (the model that answered, or none after the last).
    void logSkippedApiModels(const QVariantList &skipped, const std::optional<QString> &answeredBy,
                             const std::optional<QString> &sandboxDir)
    {
        // The list is in the order the files were tried, so each entry's successor is the file
        // tried next. With A and B skipped and C answering, this logs A followed by B, then B
        // followed by C; with no answer, B has no successor.
        for (qsizetype i = 0; i < skipped.size(); ++i)
        {
            const QVariantMap skip = skipped.at(i).toMap();
            const std::optional<QString> next = i + 1 < skipped.size()
                                                    ? std::optional(skipped.at(i + 1).toMap().value(WorkerKey::File).toString())
                                                    : answeredBy;
            logSkippedModel(skip.value(WorkerKey::File).toString(),
                            QStringLiteral("load result %1").arg(skip.value(WorkerKey::Code).toInt()),
                            QStringLiteral("api"), next, sandboxDir);
        }
    }

    constexpr int kNoticeMs = 2000;
    constexpr int kTurnLoadNoticeMs = 6000;
    constexpr qsizetype kMaxCharsPerToken = 16;
    const QString kPromptCut = QString::fromUtf16(ModelNoticeText::promptCut);
    const QString kTurnLoadedModel = QString::fromUtf16(ModelNoticeText::turnLoaded);
    const QString kTurnSwappedModel = QString::fromUtf16(ModelNoticeText::turnSwapped);
    // The worker saves the session every this many streamed tokens.
    constexpr qint64 kSaveEveryTokens = 96;
    // The warm part of the expert cache that is always in use.
    constexpr double kWarmCacheMb = 204.0;

    // API turn records are synced to disk away from the UI thread, in order.
    QThreadPool &apiTurnLogThread()
    {
        // One shared pool, created on first use. The limit of one thread is what keeps the records
        // in the order they were queued; with more, two turns could be written at once or swapped.
        static QThreadPool pool;
        pool.setMaxThreadCount(1);
        return pool;
    }

    // The mark is looked for in a reply's text to tell whether it already shows a stop; the suffix
    // below contains the mark, so it is not added twice.
    const QString kStopMark = u"\u23f9"_s;
    const QString kStoppedSuffix = u"\n\n\u23f9 *[Stopped by user]*"_s;

    // A missing text becomes JSON null, so a record can tell "no value" from an empty string.
    nlohmann::ordered_json jsonOf(const std::optional<QString> &text)
    {
        return text ? nlohmann::ordered_json(text->toStdString()) : nlohmann::ordered_json(nullptr);
    }

    // A reply value copied into a diagnostics record as it came.
    nlohmann::ordered_json jsonOf(const QVariant &value)
    {
        return jsonFromVariant(value);
    }

    // Turns a JSON scalar back into a Qt value. The integer test must come before the general
    // number test, which is also true for integers: 12 stays a whole number, while 12.5 becomes a
    // double. Null, arrays and objects end as an invalid QVariant.
    QVariant variantOf(const nlohmann::ordered_json &value)
    {
        if (value.is_boolean())
            return value.get<bool>();
        if (value.is_number_integer())
            return value.get<qint64>();
        if (value.is_number())
            return value.get<double>();
        if (value.is_string())
            return QString::fromStdString(value.get<std::string>());
        return QVariant();
    }
}

// Sends each reply to the one branch for its type; a type that no branch names changes nothing
// here. The order at the top matters: the hidden view is checked first, then the auto proxy watch,
// then the turn tag, and only then may a branch touch the live state.
void CorvaneMainShellState::onWorkerEvent(const QVariantMap &message)
{
    // A reply is dropped whole while the view is not shown.
    if (!m_shown)
        return;
    const QString type = text(message, WorkerReply::Field);
    // This runs before the turn check, so it also sees the types of replies that turn out to
    // belong to an earlier turn.
    watchAutoProxyReply(type);
    // Late replies of a stopped turn leave here. Past this point a GenDone of the old turn would
    // clear the generating flag of the new one, and its updates would land in the new turn's
    // bubble.
    if (isStaleTurnReply(type, message))
        return onEarlierTurnReply(type, message);

    if (type == WorkerReply::Error || type == WorkerReply::LoadError)
        onErrorReply(type, message);
    else if (type == WorkerReply::OpenAiResult)
        onOpenAiResult(message);
    else if (type == WorkerReply::Loaded)
        onLoaded(message);
    else if (type == WorkerReply::ProxyLoaded)
    {
        const LoadedProxyInfo record = loadedProxyInfo(message);
        proxyLoading = false;
        loadedProxy = record;
        liveVmRssMb = record.rssAfterLoadMb;
        requestUpdate();
        syncKeepActive();
    }
    else if (type == WorkerReply::ProxyUnloaded)
    {
        proxyLoading = false;
        loadedProxy.reset();
        requestUpdate();
        syncKeepActive();
    }
    else if (type == WorkerReply::Unloaded)
    {
        // The model is dropped ahead of the early return because it is gone in both cases. Only
        // the return for an API swap keeps modelLoading and generating as they were, so a chat
        // turn still counts as running.
        loadedModel.reset();
        // A failed model swap of an API turn: the old model is gone, but no
        // load or chat turn of the user's ended.
        if (flag(message, WorkerKey::SilentApiSwap))
            return requestUpdate();
        modelLoading = false;
        generating = false;
        requestUpdate();
        syncKeepActive();
    }
    else if (type == WorkerReply::CacheFlushed)
    {
        liveHotCacheUsedMb = 0.0;
        liveMoePageBloatMb = 0.0;
        requestUpdate();
        emit noticeRequested(u"\U0001F9F9 Rolling Memory + KV Cache dumped cleanly (Warm Backbone stays pinned)!"_s,
                             kNoticeMs);
    }
    else if (type == WorkerReply::Stage12Done)
        onStage12Done(message);
    else if (type == WorkerReply::PrefillDone)
        onPrefillDone(message);
    else if (type == WorkerReply::TokenUpdate)
        onTokenUpdate(message);
    else if (type == WorkerReply::GenDone)
        onGenDone(message);
}

// Compares a reply's tag with the current turn's. With m_turnTag at 7, a TokenUpdate tagged 6 is
// stale and one tagged 7 is not. A reply without a tag is taken as current, and so is any type
// outside the list, such as LoadError.
bool CorvaneMainShellState::isStaleTurnReply(const QString &type, const QVariantMap &reply) const
{
    // Replies that belong to a chat turn. Model loads that a multi-leg turn
    // makes stay valid whichever turn they came from.
    const bool turnReply = type == WorkerReply::Stage12Done || type == WorkerReply::PrefillDone
                           || type == WorkerReply::TokenUpdate || type == WorkerReply::GenDone
                           || type == WorkerReply::Error;
    if (!turnReply || !reply.contains(WorkerKey::TurnTag))
        return false;
    return integer(reply, WorkerKey::TurnTag) != m_turnTag;
}

std::optional<QString> CorvaneMainShellState::loadedModelFileName() const
{
    if (!loadedModel)
        return std::nullopt;
    return lastPathSegment(loadedModel->filePath);
}

// Ends whatever was in progress, since an error reply does not say here whether a load, a proxy
// load or a turn failed: all three flags are cleared, the banner is set, and a waiting ADB command
// is finished with the error.
void CorvaneMainShellState::onErrorReply(const QString &type, const QVariantMap &reply)
{
    const QString message = optionalText(reply, WorkerKey::Message).value_or(u"Unknown engine error"_s);
    logCorvaneDiagnostic(u"ENGINE_ERROR"_s,
                         {{"type", type.toStdString()},
                          {"error", message.toStdString()},
                          {"loadedModel", jsonOf(loadedModelFileName())},
                          {"vmRssMb", liveVmRssMb}},
                         sandboxDir);
    // Read before the flag is cleared below; the prompt gets the focus back only if a turn was
    // really running, not after a failed load with no turn.
    const bool turnEnded = generating;
    modelLoading = false;
    proxyLoading = false;
    generating = false;
    statusBanner = message;
    // A load error replaces the raw message in the banner with the load failure wording. The file
    // is noted as unloadable only when the message parses as a load failure; otherwise just the
    // banner changes.
    if (type == WorkerReply::LoadError)
    {
        statusBanner = loadFailureBanner(message);
        if (const std::optional<LoadFailure> failure = parseLoadFailure(message))
            noteUnloadableFile(*failure);
    }
    requestUpdate();
    if (turnEnded)
        promptFocus->offerFocus();
    syncKeepActive();
    if (adbCommandId)
        m_parts->finishAdbCommand(u"error"_s, message);
}

// Handles the end of an API turn in three steps: a summary for the shell, the answer to the
// waiting client, then the log records in the background. The chat turn's flags and its live
// figures are not touched, because a chat may be running beside it.
void CorvaneMainShellState::onOpenAiResult(const QVariantMap &reply)
{
    const double usedMb = number(reply, WorkerKey::HotCacheUsedMb, kWarmCacheMb);
    // The rolling part is what the cache holds beyond the warm 204 MB, never below zero: 260 MB
    // used gives 56, and 150 MB used gives 0.
    nlohmann::ordered_json summary = {
        {"requestId", text(reply, WorkerKey::RequestId).toStdString()},
        {"model", jsonOf(reply.value(WorkerKey::Model))},
        // A failed turn carries no counts: none were made.
        {"genTokens", integer(reply, WorkerKey::GenTokens)},
        {"sweeps", integer(reply, WorkerKey::Sweeps)},
        {"tokPerSec", rounded(number(reply, WorkerKey::TokPerSec), 2)},
        {"streamedMb", rounded(number(reply, WorkerKey::StreamedMb), 1)},
        {"avgOdirectMbS", rounded(number(reply, WorkerKey::AvgOdirectMbS), 1)},
        {"hotCacheHitPct", rounded(number(reply, WorkerKey::HotCacheHitPct, 100.0), 1)},
        {"hotCacheUsedMb", rounded(usedMb, 1)},
        {"elasticRollingMb", rounded(std::max(0.0, usedMb - kWarmCacheMb), 1)},
        {"wallSec", rounded(number(reply, WorkerKey::WallSec), 2)},
        {"vmRssMb", rounded(number(reply, WorkerKey::RssMb), 1)},
    };
    if (const std::optional<QString> error = optionalText(reply, WorkerKey::ErrorText))
        summary["error"] = error->toStdString();

    // The shell gets the same rounded figures as the log record, copied key by key into Qt values.
    QVariantMap last;
    for (const auto &[key, value] : summary.items())
        last.insert(QString::fromStdString(key), variantOf(value));
    lastApiTurn = last;

    // The client's answer goes first; the record's disk wait (it is synced)
    // happens on a background thread, one record at a time.
    const std::shared_ptr<QPromise<QVariantMap>> completer = pendingApiTurns.take(text(reply, WorkerKey::RequestId));
    // take() has removed the entry, so a second reply with the same request id finds no promise to
    // answer. The check on the future leaves alone a promise that was already finished elsewhere.
    if (completer && !completer->future().isFinished())
    {
        completer->addResult(reply);
        completer->finish();
    }
    const QVariantList skipped = reply.value(WorkerKey::SkippedModels).toList();
    // An error text means that no model answered, even if the reply names one; the last skipped
    // file is then logged without a successor.
    const std::optional<QString> answeredBy =
        optionalText(reply, WorkerKey::ErrorText) ? std::nullopt : optionalText(reply, WorkerKey::Model);
    // The task runs after this method may have returned, so it holds its own copies, the folder
    // included, and never reads the shell state from the other thread. Both kinds of record are
    // written in one task, which keeps a turn's skipped files directly ahead of its result.
    apiTurnLogThread().start([summary, skipped, answeredBy, dir = sandboxDir] {
        logSkippedApiModels(skipped, answeredBy, dir);
        logCorvaneDiagnostic(u"API_TURN_DONE"_s, summary, dir);
    });
}

// Takes over a newly mounted model, whether the user, a chat turn or an API turn asked for it. All
// three update the model and the live figures; the steps at the end are for the first two only.
void CorvaneMainShellState::onLoaded(const QVariantMap &reply)
{
    const LoadedModelInfo record = loadedModelInfo(reply);
    const bool silentApiSwap = flag(reply, WorkerKey::SilentApiSwap);
    DiagnosticFields fields = {
        {"model", lastPathSegment(record.filePath).toStdString()},
        {"paramsB", rounded(record.paramsBillions, 2)},
        {"coldMoeMb", rounded(record.coldMoeExpertsMb, 0)},
        {"warmBbMb", rounded(record.hotBackboneMb, 0)},
        {"loadMs", rounded(record.loadTimeMs, 0)},
        {"rssMb", rounded(record.rssAfterLoadMb, 1)},
        {"moeBloatMb", rounded(record.moeBloatMb, 2)},
        {"odirectFds", record.odirectActiveFds},
    };
    // Only loads made for an API turn carry a source, which is how the log tells them from the
    // others.
    if (silentApiSwap)
        fields["source"] = "usb_bridge";
    logCorvaneDiagnostic(u"MODEL_LOADED"_s, fields, sandboxDir);

    // A turn that mounted a model of its own choice: the user is told which
    // and why, since no button of theirs asked for it.
    if (generating && !silentApiSwap && (!loadedModel || loadedModel->filePath != record.filePath))
        emit noticeRequested(loadedModel ? kTurnSwappedModel.arg(lastPathSegment(record.filePath),
                                                                 lastPathSegment(loadedModel->filePath))
                                         : kTurnLoadedModel.arg(lastPathSegment(record.filePath)),
                             kTurnLoadNoticeMs);
    modelLoading = false;
    // Must stay after the notice above, which compares the new file with the model held until now
    // and names both in a swap. Set earlier, the paths would match and no notice would be sent.
    loadedModel = record;
    // A reply that does not name the GPUs leaves the last known text in place.
    if (const std::optional<QString> gpus = optionalText(reply, WorkerKey::GpusFound))
        engineGpus = gpus;
    hubExpanded = false;
    // A load that worked also clears the banner that an earlier failure may have left.
    statusBanner.reset();
    liveMoePageBloatMb = record.moeBloatMb;
    liveVmRssMb = record.rssAfterLoadMb;
    // The cache figures described the previous model, so they start again from zero.
    liveZeroStallPct = 0.0;
    liveHotCacheUsedMb = 0.0;
    requestUpdate();
    syncKeepActive();
    // An API turn's swap stops here: it does not become the user's remembered model, and it must
    // not finish an ADB command that is waiting for something else.
    if (silentApiSwap)
        return;
    rememberLoadedModel(record.filePath);
    m_parts->refreshDeviceAndStorage();
    // A load in the middle of a turn is only a step of it. The command stays open then, and is
    // finished by the turn's end or by an error; finishing it here would report success before
    // there is a reply.
    if (adbCommandId && !generating)
        m_parts->finishAdbCommand(u"ok"_s, std::nullopt);
}

void CorvaneMainShellState::onStage12Done(const QVariantMap &reply)
{
    m_turnReplySeen = true;
    const Stage12Telemetry record = stage12Telemetry(reply);
    stage12 = record;
    routeGear = record.routeGear;
    liveVmRssMb = record.rssAfterStepOffMb;
    liveMoePageBloatMb = record.voiceMmapMb;
    // The turn keeps its own copy of the record, so its bubble still shows these figures after a
    // later turn replaces the shell's.
    if (lastTurnIsAssistant())
        messages.last().stage12 = record;
    requestUpdate();
    scrollToBottom();
}

void CorvaneMainShellState::onPrefillDone(const QVariantMap &reply)
{
    m_turnReplySeen = true;
    // The engine cuts a prompt longer than the model's context to its start
    // and end. No text reads as fewer tokens than one per this many
    // characters, so a prompt counted below that was cut: the user is told.
    const qint64 promptTokens = integer(reply, WorkerKey::PromptTokens);
    // The division is in whole numbers. A prompt of 16000 characters gives at least 1000 tokens,
    // so a count of 800 means it was cut and the notice names 800; a count of 1000 sends none. A
    // count of zero is no measurement and is ignored.
    if (promptTokens > 0 && m_turnPromptChars / kMaxCharsPerToken > promptTokens)
        emit noticeRequested(kPromptCut.arg(promptTokens), kTurnLoadNoticeMs);
    liveUfsMbPerSec = number(reply, WorkerKey::PrefillOdirectMbS);
    liveMoePageBloatMb = number(reply, WorkerKey::residentMb());
    liveVmRssMb = number(reply, WorkerKey::ProcessRssMb);
    requestUpdate();
}

// Only token updates of the one remembered earlier turn are used; its other replies, and those of
// still older turns, are dropped. The shell's live figures are left alone because they now
// describe the newer turn.
void CorvaneMainShellState::onEarlierTurnReply(const QString &type, const QVariantMap &reply)
{
    // A turn that a newer prompt stopped still sends what it produced until
    // the engine saw the stop: that text belongs in its own bubble, where it
    // would otherwise end short of what the turn made.
    if (type != WorkerReply::TokenUpdate || integer(reply, WorkerKey::TurnTag) != m_earlierTurn.tag)
        return;
    // The index was remembered earlier and the transcript may have changed since, so both its
    // range and the role of the turn found there are checked before anything is written.
    if (m_earlierTurn.index < 0 || m_earlierTurn.index >= messages.size()
        || messages.at(m_earlierTurn.index).role != u"assistant"_s)
        return;
    const QString display = cleanAssistantDisplay(text(reply, WorkerKey::FullText));
    // A blank update would wipe the text that the bubble already shows.
    if (display.trimmed().isEmpty())
        return;
    setTurnFromUpdate(messages[m_earlierTurn.index], display, reply);
    requestUpdate();
}

// Copies one update into a turn's bubble. It serves both the running turn and the earlier one, so
// it changes only the turn it is given and no live figure of the shell.
void CorvaneMainShellState::setTurnFromUpdate(ChatTurnItem &turn, const QString &display, const QVariantMap &reply)
{
    const qint64 genTokens = integer(reply, WorkerKey::GenTokens);
    // An empty update must not erase the stopped notice that was put into a turn without text. Any
    // other text replaces the whole bubble, since each update carries the full text so far.
    if (!(display.isEmpty() && turn.text == generationStoppedText()))
        turn.text = display;
    // An update with 3 tokens, or with 10 tokens after 0.1 seconds, shows a rate of 0; 10 tokens
    // after 0.5 seconds show the reported rate.
    turn.tokPerSec = TurnRate::shown(number(reply, WorkerKey::TokPerSec), genTokens, number(reply, WorkerKey::TurnWallSec));
    turn.odirectMbStreamed = number(reply, WorkerKey::streamedMb());
    turn.odirectMbPerSec = number(reply, WorkerKey::AvgOdirectMbS);
    turn.moeMmapResidentMb = number(reply, WorkerKey::residentMb());
    turn.processRssMb = number(reply, WorkerKey::ProcessRssMb);
    turn.generatedTokens = genTokens;
    turn.hotCacheHitPct = number(reply, WorkerKey::zeroStallPct());
    turn.hotCacheUsedMb = number(reply, WorkerKey::HotCacheUsedMb);
    turn.turnWallSec = number(reply, WorkerKey::TurnWallSec);
    turn.ch6Status = integer(reply, WorkerKey::Ch6Status);
    turn.activeChannels = integer(reply, WorkerKey::ActiveChannels, 1);
    turn.totalSweeps = integer(reply, WorkerKey::TotalSweeps, genTokens);
    turn.wasBurstMode = flag(reply, WorkerKey::WasBurstMode);
}

// Writes each update twice: into the shell's live figures and into the last turn's bubble. The
// live figures stay after the last update, and onFinishedGenDone builds its TURN_DONE record from
// them, as GenDone itself is not read for rates or memory.
void CorvaneMainShellState::onTokenUpdate(const QVariantMap &reply)
{
    m_turnReplySeen = true;
    QString display = cleanAssistantDisplay(text(reply, WorkerKey::FullText));
    // Updates can still arrive after STOP. Blank ones are ignored whole, figures included. The
    // others get the stop suffix each time, because each update replaces the bubble's text and
    // would otherwise remove the suffix again.
    if (stopRequested)
    {
        if (display.trimmed().isEmpty())
            return;
        if (!display.contains(kStopMark))
            display += kStoppedSuffix;
    }

    const double tokPerSec = number(reply, WorkerKey::TokPerSec);
    const double streamed = number(reply, WorkerKey::streamedMb());
    const double avgMbS = number(reply, WorkerKey::AvgOdirectMbS);
    const double resident = number(reply, WorkerKey::residentMb());
    const double rssMb = number(reply, WorkerKey::ProcessRssMb);
    const qint64 genTokens = integer(reply, WorkerKey::GenTokens);
    const double zeroStall = number(reply, WorkerKey::zeroStallPct());
    const double usedMb = number(reply, WorkerKey::HotCacheUsedMb);
    const double wallSec = number(reply, WorkerKey::TurnWallSec);
    const qint64 sweeps = integer(reply, WorkerKey::TotalSweeps, genTokens);

    liveTokPerSec = TurnRate::shown(tokPerSec, genTokens, wallSec);
    liveUfsStreamedMb = streamed;
    // An average of zero keeps the last speed, such as the one measured at prefill, instead of
    // dropping the display to nothing.
    if (avgMbS > 0)
        liveUfsMbPerSec = avgMbS;
    liveMoePageBloatMb = resident;
    liveVmRssMb = rssMb;
    liveExpertsStreamed = integer(reply, WorkerKey::ExpertsStreamed);
    liveZeroStallPct = zeroStall;
    liveHotCacheUsedMb = usedMb;
    liveTurnWallSec = wallSec;
    ch6Status = integer(reply, WorkerKey::Ch6Status);
    activeChannels = integer(reply, WorkerKey::ActiveChannels, 1);
    totalSweeps = sweeps;
    // Both summaries change only when an update brings one, so the latest stays available for the
    // record at the turn's end.
    if (const std::optional<QString> vortex = optionalText(reply, WorkerKey::VortexSummary))
        vortexSummary = *vortex;
    if (const std::optional<QString> health = optionalText(reply, WorkerKey::KernelHealthSummary))
        kernelHealth = *health;

    if (lastTurnIsAssistant())
        setTurnFromUpdate(messages.last(), display, reply);
    requestUpdate();

    // An update that carries 96 or 192 tokens saves the session. Zero has to be excluded because 0
    // % 96 is also 0, which would save before there is any reply.
    if (genTokens > 0 && genTokens % kSaveEveryTokens == 0)
        m_parts->persistChatSession(false);
    scrollToBottom();
}

// Decides between the two endings. An empty error text counts as no error. STOP alone is enough
// for the stopped ending, even if the engine finished normally or sent some other error, and a
// stop code alone is enough too.
void CorvaneMainShellState::onGenDone(const QVariantMap &reply)
{
    std::optional<QString> error = optionalText(reply, WorkerKey::ErrorText);
    if (error && error->isEmpty())
        error.reset();
    const bool stopCode = namesUserStopCode(error);
    if (stopRequested || stopCode)
        onStoppedGenDone(error, stopCode);
    else
        onFinishedGenDone(reply);
}

// Ends a turn without notes or read-aloud. Stop code without STOP: the code is shown in the banner
// and the ADB command ends in error. STOP, with or without a code: the banner is cleared and the
// command ends as ok.
void CorvaneMainShellState::onStoppedGenDone(const std::optional<QString> &errorText, const bool stopCode)
{
    // A stop code after STOP is the user's own stop; without STOP it is an
    // abort the user should see.
    const bool abortedByEngine = stopCode && !stopRequested;
    logCorvaneDiagnostic(stopRequested ? u"TURN_STOPPED"_s : u"TURN_ABORT_CODE"_s,
                         {{"error", jsonOf(errorText)},
                          {"model", jsonOf(loadedModelFileName())},
                          {"vmRssMb", liveVmRssMb}},
                         sandboxDir);
    generating = false;
    stopLiveHeartbeat();
    statusBanner = abortedByEngine ? errorText : std::nullopt;
    // Only a bubble without visible text gets the notice; a partial reply stays as it is. This has
    // to come before the save below, so that the stored session holds the notice as well.
    if (lastTurnIsAssistant() && messages.last().text.isBlank())
        messages.last().text = generationStoppedText();
    requestUpdate();
    promptFocus->offerFocus();
    m_parts->persistChatSession(true);
    syncKeepActive();
    scrollToBottom();
    // The error text is passed on even with an ok result, so the command's sender can still see
    // the code that ended the turn.
    if (adbCommandId)
        m_parts->finishAdbCommand(abortedByEngine ? u"error"_s : u"ok"_s, errorText);
}

// Ends a turn that ran to its own end, with or without an error. The order is: flags, prompt,
// transcript, log record, saved session, and last the notepad, since the ADB command is finished
// only once the note is written.
void CorvaneMainShellState::onFinishedGenDone(const QVariantMap &reply)
{
    std::optional<QString> error = optionalText(reply, WorkerKey::ErrorText);
    if (error && error->isEmpty())
        error.reset();
    const QString fullText = text(reply, WorkerKey::FullText);
    const QString restoreInput = text(reply, WorkerKey::RestoreInputText);
    const bool skipTts = flag(reply, WorkerKey::SkipTts);

    generating = false;
    stopLiveHeartbeat();
    if (error)
        statusBanner = error;
    // Puts a prompt that the worker handed back into the input field again. It replaces what is
    // typed there, so an empty text is skipped and leaves the field untouched.
    if (!restoreInput.isEmpty() && promptInput)
    {
        promptInput->setPlainText(restoreInput);
        emit promptInputRestored();
    }
    std::optional<QString> noteText;
    qint64 genTokens = 0;
    if (lastTurnIsAssistant())
    {
        ChatTurnItem &turn = messages.last();
        // What the updates showed stays: the worker's final text may differ.
        if (!fullText.isEmpty() && turn.text.isEmpty())
            turn.text = fullText;
        // The note prefers the worker's final text even where the bubble keeps what was streamed;
        // the bubble's text is used only if the reply has none. With no assistant turn at the end,
        // the final text alone can become the note.
        noteText = fullText.isEmpty() ? turn.text.toString() : fullText;
        genTokens = turn.generatedTokens;
    }
    else if (!fullText.isEmpty())
        noteText = fullText;
    requestUpdate();
    promptFocus->offerFocus();

    // The figures are those left by the last token update; the token count comes from the turn's
    // bubble and is 0 if the last turn is not the assistant's. Without a stage12 record, its time
    // is logged as 0.
    DiagnosticFields fields = {
        {"model", jsonOf(loadedModelFileName())},
        {"routeGear", routeGear},
        {"genTokens", genTokens},
        {"sweeps", totalSweeps},
        {"tokPerSec", rounded(liveTokPerSec, 2)},
        {"wallSec", rounded(liveTurnWallSec, 2)},
        {"ufsMbPerSec", rounded(liveUfsMbPerSec, 1)},
        {"ufsStreamedMb", rounded(liveUfsStreamedMb, 1)},
        {"moeBloatMb", rounded(liveMoePageBloatMb, 2)},
        {"vmRssMb", rounded(liveVmRssMb, 1)},
        {"stage1Ms", rounded(stage12 ? stage12->stage1Ms : 0.0, 2)},
        {"ch6Status", ch6Status},
    };
    // The optional fields are added only when they have content, so a record without an error key
    // is a turn that ended without one.
    if (!vortexSummary.isEmpty())
        fields["vortex"] = vortexSummary.toStdString();
    if (!kernelHealth.isEmpty())
        fields["kernelHealth"] = kernelHealth.toStdString();
    if (error)
        fields["error"] = error->toStdString();
    logCorvaneDiagnostic(u"TURN_DONE"_s, fields, sandboxDir);

    m_parts->persistChatSession(true);
    syncKeepActive();
    scrollToBottom();

    // The notepad may call back at once or much later, when this state could be gone. The guarded
    // pointer turns null on destruction and is tested first, before adbCommandId or m_parts is
    // read through this.
    QPointer<CorvaneMainShellState> alive(this);
    const auto finishCommand = [this, alive, error] {
        if (alive && adbCommandId)
            m_parts->finishAdbCommand(error ? u"error"_s : u"ok"_s, error);
    };
    // Both ways lead to finishCommand: with a text to note it runs when the notepad is done,
    // otherwise right away. Without the second branch, an ADB command whose turn gave no text
    // would never be finished.
    if (!skipTts && noteText && !noteText->trimmed().isEmpty())
        m_parts->noteTakerWriteToNotepad(*noteText, finishCommand);
    else
        finishCommand();
}
