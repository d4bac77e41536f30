// The shell's side of a model download: starting it from a catalogue entry,
// showing its progress in the shell fields, and its end (banner, diagnostics
// record, keep-awake, rescan).
#include "shell/state/corvanemainshellstate.h"

#include <QNetworkReply>

#include "common/barefilename.h"
#include "common/diagnosticslog.h"
#include "hub/download/modeldownloader.h"
#include "shell/state/downloadfailuretext.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    const QString kPausedBanner = u"Download paused (progress saved \u2014 tap DOWNLOAD to resume instantly!)"_s;
    // Goes into the diagnostics record in place of the downloader's own error text, so a pause can
    // be told from a failure there.
    const QString kPausedError = u"UserPausedDownloadException"_s;

    // Cuts the prefix once, and only at the very start: "Exception: timed out" gives "timed out",
    // other text comes back unchanged. The banner uses the cut text; the diagnostics record keeps
    // the error as it came.
    QString withoutExceptionPrefix(const QString &text)
    {
        static const QString prefix = u"Exception: "_s;
        return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
    }

    // Errors of a machine without a network, as opposed to a server that
    // refused or failed.
    bool meansOffline(QNetworkReply::NetworkError error)
    {
        switch (error)
        {
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
            return true;
        default:
            return false;
        }
    }
}

void CorvaneMainShellState::downloadModel(const HubModelSpec &spec)
{
    // downloadingId doubles as the lock for one download at a time. It is set just below and
    // released in onDownloadEnded(); a request made meanwhile is dropped, not queued.
    if (downloadingId || m_tornDown)
        return;
    downloadingId = spec.modelId;
    downloadPaused = false;
    downloadBytesDone = 0;
    downloadBytesTotal = spec.sizeBytes;
    downloadRateMbPerSec = 0.0;
    downloadEtaText = u"--:--"_s;
    downloadRetryCount = 0;
    statusBanner.reset();
    downloadFailureBanner.reset();
    requestUpdate();
    syncKeepActive();

    // A name that cannot be joined ends through onDownloadEnded() like any failed download. A
    // plain return would leave downloadingId set and block later downloads.
    const std::optional<QString> finalPath = joinBareFileName(modelsDirPath(), spec.fileName);
    if (!finalPath)
    {
        onDownloadEnded(spec.modelId, ModelDownloadEnd::Failed, u"Not a file name: "_s + spec.fileName);
        return;
    }
    const ModelDownloadSettings &settings = m_services.modelDownloads;
    auto *download = new ModelDownloader({spec.url, *finalPath, spec.sizeBytes}, settings,
                                         [this] { return downloadPaused; }, this);
    // Whether the last attempt failed for want of a network: the banner says so.
    auto offline = std::make_shared<bool>(false);
    // Each new reply clears the offline mark, so the end reports the last attempt alone: an
    // unknown host on attempt 1 sets it, and a server error on attempt 2 leaves it false.
    connect(download, &ModelDownloader::clientChanged, this, [this, offline](QNetworkReply *reply) {
        downloadClient = reply;
        if (!reply)
            return;
        *offline = false;
        connect(reply, &QNetworkReply::errorOccurred, this,
                [offline](QNetworkReply::NetworkError error) { *offline = meansOffline(error); });
    });
    // Every piece moves the figures; the view follows once per window.
    connect(download, &ModelDownloader::bytesChanged, this, [this](qint64 done, qint64 total) {
        downloadBytesDone = done;
        downloadBytesTotal = total;
    });
    connect(download, &ModelDownloader::rateMeasured, this, [this](double rate, const QString &eta) {
        if (!m_shown)
            return;
        downloadRateMbPerSec = rate;
        downloadEtaText = eta;
        requestUpdate();
    });
    connect(download, &ModelDownloader::retrying, this, [this, maxRetries = settings.maxRetries](int retries) {
        // The text takes the place of the remaining time until the next measured rate overwrites
        // it; retry 2 of 5 reads "Reconnecting (2/5)...".
        if (!m_shown)
            return;
        downloadRetryCount = retries;
        downloadEtaText = u"Reconnecting (%1/%2)..."_s.arg(retries).arg(maxRetries);
        requestUpdate();
    });
    connect(download, &ModelDownloader::finished, this,
            [this, download, offline, modelId = spec.modelId](ModelDownloadEnd end, const QString &error) {
                // The slot runs inside the downloader's own signal, so the object may go only
                // after control has returned to the event loop.
                download->deleteLater();
                onDownloadEnded(modelId, end, error, *offline);
            });
    // Started last, when every connection exists, so that even an immediate end reaches
    // onDownloadEnded().
    download->start();
}

void CorvaneMainShellState::onDownloadEnded(const QString &modelId, ModelDownloadEnd end, const QString &error,
                                            bool offline)
{
    // The teardown's abort lands here while the view is going away.
    const bool shown = m_shown && !m_tornDown;
    downloadClient = nullptr;
    if (end != ModelDownloadEnd::Complete)
    {
        const bool paused = end == ModelDownloadEnd::Paused;
        logCorvaneDiagnostic(u"DOWNLOAD_ERROR"_s,
                             DiagnosticFields{{"modelId", modelId},
                                              {"error", paused ? kPausedError : error}},
                             sandboxDir);
        if (shown)
        {
            // The retry count leaves out the first try, so 3 retries are reported as 4 attempts.
            // The leading :: picks the free function over the member of the same name.
            statusBanner = paused ? kPausedBanner
                                  : ::downloadFailureBanner({.error = withoutExceptionPrefix(error),
                                                             .attempts = int(downloadRetryCount) + 1,
                                                             .maxRetries = m_services.modelDownloads.maxRetries,
                                                             .offline = offline});
            // The second copy outlives statusBanner, which a model activation resets, and
            // shownBanner() brings it back. A pause gets no copy, so the next status replaces it.
            if (!paused)
                downloadFailureBanner = statusBanner;
        }
    }
    // Cleared even once the view is gone, so that keep-awake is released.
    downloadingId.reset();
    if (end == ModelDownloadEnd::Complete)
        downloadRetryCount = 0;
    if (shown)
        requestUpdate();
    syncKeepActive();
    if (shown)
        m_parts->refreshDeviceAndStorage();
}

std::optional<QString> CorvaneMainShellState::shownBanner() const
{
    // Right after a failure both fields hold the same text, which must appear once. Later a newer
    // status stands first, with the failure below it after a blank line.
    if (!downloadFailureBanner || statusBanner == downloadFailureBanner)
        return statusBanner;
    if (!statusBanner)
        return downloadFailureBanner;
    return *statusBanner + u"\n\n"_s + *downloadFailureBanner;
}

void CorvaneMainShellState::closeBanner()
{
    // Both go together: with statusBanner alone cleared, shownBanner() would fall back to the
    // failure text and the banner would seem not to close.
    statusBanner.reset();
    downloadFailureBanner.reset();
    requestUpdate();
}
