#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>

#include "hub/download/ratewindow.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// What one download fetches and where it goes.
struct ModelDownloadTarget
{
    QString url;       // https only
    QString finalPath; // the bytes go to finalPath + ".part" until complete
    qint64 sizeBytes = 0; // the catalogue's size of the complete file
};

struct ModelDownloadSettings
{
    int maxRetries = 12;
    int retryDelayMs = 2000;
    // An attempt fails when a window this long brings fewer than
    // stallMinBytes (or the headers, while it waits for them): a peer that
    // drips a byte now and then stalls as surely as a silent one.
    int stallTimeoutMs = 25000;
    qint64 stallMinBytes = qint64(32) << 10;
    // Network bytes held in memory at most: the reply's read buffer, and the
    // piece moved to the file at a time.
    qint64 readBufferBytes = qint64(4) << 20;
    qint64 pieceBytes = qint64(1) << 20;
    // Certificates are always verified; tests and benchmarks pass a
    // configuration that trusts their own authority.
    std::optional<QSslConfiguration> tlsConfiguration = std::nullopt;
};

// Why a download ended.
enum class ModelDownloadEnd
{
    Complete, // the final file is in place
    Paused,   // the pause flag was seen; the part file is kept
    Failed,   // every attempt failed; the part file is kept
};

// Fetches one model file over HTTPS into "<final>.part", resuming from the
// part file's length with a range request, retrying a failed attempt after a
// pause of 2 s (at most 12 times), and renaming the part file into place once
// it is complete. The caller's pause flag is read for every piece received.
// Emits `finished` exactly once; the owner then deletes the object.
//
// Complete means exactly the catalogue's size, whether or not the reply
// stated its length: a body that ends short, by however little, is a
// failed attempt that the next one resumes. A reply whose head cannot lead there
// is refused before the part file is touched (replycheck.h), a body is never
// stored past the size, and only a regular file of this account (0600) is
// ever written at the part path.
class ModelDownloader final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModelDownloader)

public:
    static constexpr const char *kUserAgent = "Corvane-Fold8-MoE/2.1";

    ModelDownloader(ModelDownloadTarget target, ModelDownloadSettings settings, std::function<bool()> pauseRequested,
                    QObject *parent = nullptr);
    ~ModelDownloader() override;

    void start();

    QString partPath() const { return m_target.finalPath + QStringLiteral(".part"); }
    qint64 bytesDone() const { return m_bytesDone; }
    qint64 bytesTotal() const { return m_bytesTotal; }
    int retryCount() const { return m_retries; }

signals:
    // The request of the running attempt, or nullptr between attempts; the
    // shell's teardown aborts it.
    void clientChanged(QNetworkReply *reply);
    // After every piece written (and when an attempt learns its offset and total).
    void bytesChanged(qint64 done, qint64 total);
    // At the end of each measuring window: its rate and the time left as text.
    void rateMeasured(double windowMbPerSec, const QString &etaText);
    // A failed attempt will be retried after the pause.
    void retrying(int retryCount, const QString &errorText);
    void finished(ModelDownloadEnd end, const QString &errorText);

private:
    enum class FailKind
    {
        Retry,
        Paused,
        Final, // retrying cannot help
    };

    void runAttempt();
    void onReadyRead();
    void onReplyFinished();
    void onStallWindowEnd();
    bool acceptResponse();
    bool openPartFile(bool append);
    bool writeAvailable();
    bool isComplete(qint64 length) const;
    bool promotePartFile();
    void failAttempt(const QString &message, FailKind kind = FailKind::Retry);
    void endAttempt();
    void finish(ModelDownloadEnd end, const QString &errorText);

    ModelDownloadTarget m_target;
    ModelDownloadSettings m_settings;
    std::function<bool()> m_pauseRequested;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    QTimer *m_stallTimer = nullptr;
    QTimer *m_retryTimer = nullptr;
    QFile m_part;
    QByteArray m_piece;
    QElapsedTimer m_clock;
    DownloadRateWindow m_rate;
    double m_shownRate = 0.0;
    qint64 m_offset = 0;
    qint64 m_bytesDone = 0;
    qint64 m_bytesTotal = 0;
    qint64 m_windowStartBytes = 0; // m_bytesDone when the stall window began
    bool m_signOfLife = false;     // headers or a redirect within the window
    int m_retries = 0;
    bool m_accepted = false;
    bool m_attemptOver = true;
    bool m_finished = false;
};
