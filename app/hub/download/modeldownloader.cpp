#include "hub/download/modeldownloader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

#include "common/fixedpoint.h"
#include "hub/download/etatext.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    constexpr double kMiB = 1048576.0;

    struct ContentRange
    {
        qint64 first = -1;  // -1 for "bytes */N"
        qint64 length = -1; // -1 when the total is "*"
    };

    // "bytes 1000-4999/5000" or "bytes */5000"; nullopt for anything else.
    std::optional<ContentRange> parseContentRange(const QByteArray &value)
    {
        static const QRegularExpression pattern(uR"(^\s*bytes\s+(?:(\d+)-(\d+)|\*)/(\d+|\*)\s*\z)"_s);
        const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(value));
        if (!match.hasMatch())
            return std::nullopt;
        ContentRange range;
        bool ok = true;
        if (match.hasCaptured(1))
            range.first = match.captured(1).toLongLong(&ok);
        if (ok && match.captured(3) != u"*"_s)
            range.length = match.captured(3).toLongLong(&ok);
        return ok ? std::optional(range) : std::nullopt;
    }

    QString mbOneDecimal(qint64 bytes)
    {
        return formatFixed(bytes / kMiB, 1);
    }
}

ModelDownloader::ModelDownloader(ModelDownloadTarget target, ModelDownloadSettings settings,
                                 std::function<bool()> pauseRequested, QObject *parent)
    : QObject(parent)
    , m_target(std::move(target))
    , m_settings(std::move(settings))
    , m_pauseRequested(std::move(pauseRequested))
    , m_network(new QNetworkAccessManager(this))
    , m_stallTimer(new QTimer(this))
    , m_retryTimer(new QTimer(this))
{
    m_bytesTotal = m_target.sizeBytes;
    // Never from a cache: the bytes must come from the server, in order.
    m_network->setCache(nullptr);
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_stallTimer->setSingleShot(true);
    m_stallTimer->setInterval(m_settings.stallTimeoutMs);
    connect(m_stallTimer, &QTimer::timeout, this, [this] {
        failAttempt(u"No data received for %1 s"_s.arg(m_settings.stallTimeoutMs / 1000.0));
    });
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setInterval(m_settings.retryDelayMs);
    connect(m_retryTimer, &QTimer::timeout, this, [this] {
        // A pause pressed during the wait needs no new connection to be seen.
        if (m_pauseRequested && m_pauseRequested())
            finish(ModelDownloadEnd::Paused, u"Download paused"_s);
        else
            runAttempt();
    });
    m_piece.resize(m_settings.pieceBytes);
    m_clock.start();
}

ModelDownloader::~ModelDownloader()
{
    if (m_reply)
    {
        m_reply->disconnect(this);
        m_reply->abort();
        delete m_reply;
    }
}

void ModelDownloader::start()
{
    const QString folder = QFileInfo(m_target.finalPath).absolutePath();
    if (!QDir().mkpath(folder))
    {
        finish(ModelDownloadEnd::Failed, u"Cannot create the models folder "_s + folder);
        return;
    }
    runAttempt();
}

void ModelDownloader::runAttempt()
{
    m_attemptOver = false;
    m_accepted = false;
    m_statedEnd = -1;
    const QFileInfo part(partPath());
    m_offset = part.exists() ? part.size() : 0;
    if (m_target.sizeBytes > 0 && m_offset >= m_target.sizeBytes)
    {
        // Already all there: no request needed.
        if (promotePartFile())
        {
            endAttempt();
            finish(ModelDownloadEnd::Complete, {});
        }
        return;
    }

    const QUrl url(m_target.url, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https"_s || url.host().isEmpty())
    {
        failAttempt(u"Not a usable https address: "_s + m_target.url);
        return;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(kUserAgent));
    // Asking for the bytes as stored: a compressed body would not match the
    // offsets of the part file.
    request.setRawHeader("Accept-Encoding", "identity");
    if (m_offset > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_offset) + '-');
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (m_settings.tlsConfiguration)
        request.setSslConfiguration(*m_settings.tlsConfiguration);

    m_reply = m_network->get(request);
    m_reply->setReadBufferSize(m_settings.readBufferBytes);
    connect(m_reply, &QNetworkReply::readyRead, this, &ModelDownloader::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &ModelDownloader::onReplyFinished);
    // Headers and redirects count as signs of life too.
    connect(m_reply, &QNetworkReply::metaDataChanged, m_stallTimer, qOverload<>(&QTimer::start));
    connect(m_reply, &QNetworkReply::redirected, m_stallTimer, qOverload<>(&QTimer::start));
    m_stallTimer->start();
    emit clientChanged(m_reply);
}

qint64 ModelDownloader::largestAcceptedSize() const
{
    // A server that announces or sends far more than the catalogue's size is
    // not sending this model; stop before it fills the disk.
    return m_target.sizeBytes > 0 ? m_target.sizeBytes * 2 : std::numeric_limits<qint64>::max();
}

bool ModelDownloader::acceptResponse()
{
    if (m_accepted)
        return true;
    m_accepted = true;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const std::optional<ContentRange> range = parseContentRange(m_reply->rawHeader("Content-Range"));

    if (status == 416 && range && range->first < 0 && range->length == m_offset && m_offset > 0)
    {
        // The server says the file is exactly as long as the part file: complete.
        if (promotePartFile())
        {
            endAttempt();
            finish(ModelDownloadEnd::Complete, {});
        }
        return false;
    }
    if (status != 200 && status != 206)
    {
        failAttempt(u"HTTP %1 from Hugging Face"_s.arg(status));
        return false;
    }

    bool append = status == 206;
    if (append && (!range || range->first != m_offset))
    {
        if (!range || range->first != 0)
        {
            // Bytes from elsewhere in the file cannot be appended; start over.
            QFile::resize(partPath(), 0);
            failAttempt(u"Content-Range does not resume at byte %1"_s.arg(m_offset));
            return false;
        }
        append = false; // the server sent the file from its first byte
    }
    if (!append)
        m_offset = 0;

    m_part.setFileName(partPath());
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | QIODevice::Unbuffered | (append ? QIODevice::Append : QIODevice::Truncate);
    if (!m_part.open(mode))
    {
        failAttempt(u"Cannot open "_s + partPath() + u": "_s + m_part.errorString());
        return false;
    }

    m_bytesDone = m_offset;
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > 0)
    {
        m_bytesTotal = m_offset + length.toLongLong();
        m_statedEnd = m_bytesTotal;
        if (m_bytesTotal > largestAcceptedSize())
        {
            failAttempt(u"The server announced %1 MB, far above the model's size"_s.arg(mbOneDecimal(m_bytesTotal)));
            return false;
        }
    }
    emit bytesChanged(m_bytesDone, m_bytesTotal);
    m_rate = DownloadRateWindow(m_shownRate);
    m_rate.restart(m_clock.elapsed());
    return true;
}

bool ModelDownloader::writeAvailable()
{
    bool wrote = false;
    while (m_reply && m_reply->bytesAvailable() > 0)
    {
        if (m_pauseRequested && m_pauseRequested())
        {
            failAttempt(u"Download paused"_s, FailKind::Paused);
            return false;
        }
        const qint64 got = m_reply->read(m_piece.data(), m_piece.size());
        if (got <= 0)
            break;
        if (m_part.write(m_piece.constData(), got) != got)
        {
            failAttempt(u"Cannot write "_s + partPath() + u": "_s + m_part.errorString());
            return false;
        }
        m_bytesDone += got;
        m_rate.addBytes(got);
        wrote = true;
        if (m_bytesDone > largestAcceptedSize())
        {
            failAttempt(u"The server sent %1 MB, far above the model's size"_s.arg(mbOneDecimal(m_bytesDone)));
            return false;
        }
    }
    if (!wrote)
        return true;
    emit bytesChanged(m_bytesDone, m_bytesTotal);
    DownloadRateWindow::Sample sample;
    if (m_rate.closeIfDue(m_clock.elapsed(), m_bytesTotal - m_bytesDone, sample))
    {
        m_shownRate = sample.windowMbPerSec;
        emit rateMeasured(sample.windowMbPerSec, formatEtaSeconds(sample.secondsLeft));
    }
    return true;
}

void ModelDownloader::onReadyRead()
{
    if (m_attemptOver)
        return;
    m_stallTimer->start();
    if (!acceptResponse())
        return;
    writeAvailable();
}

void ModelDownloader::onReplyFinished()
{
    if (m_attemptOver)
        return;
    m_stallTimer->stop();
    const QNetworkReply::NetworkError error = m_reply->error();
    const bool hasStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    // A status the server sent explains the failure better than the
    // network layer's text for it.
    if (hasStatus && !acceptResponse())
        return;
    if (error != QNetworkReply::NoError)
    {
        const bool paused = m_pauseRequested && m_pauseRequested();
        failAttempt(m_reply->errorString(), paused ? FailKind::Paused : FailKind::Retry);
        return;
    }
    if (!acceptResponse() || !writeAvailable())
        return;

    m_part.close();
    const qint64 length = QFileInfo(partPath()).size();
    // A stated length must arrive whole; without one, the catalogue's size
    // less a small slack will do.
    const bool shortOfStated = m_statedEnd > 0 && length != m_statedEnd;
    const bool shortOfExpected = m_statedEnd <= 0 && m_bytesTotal > 0 && length < m_bytesTotal - kShortEndSlack;
    if (shortOfStated || shortOfExpected)
    {
        failAttempt(u"Stream closed early at "_s + mbOneDecimal(length) + u" MB"_s);
        return;
    }
    if (!promotePartFile())
        return;
    endAttempt();
    finish(ModelDownloadEnd::Complete, {});
}

bool ModelDownloader::promotePartFile()
{
    m_part.close();
    // One rename: it replaces an existing final file atomically, so the final
    // name only ever holds a complete file.
    const QByteArray from = QFile::encodeName(partPath());
    const QByteArray to = QFile::encodeName(m_target.finalPath);
    if (std::rename(from.constData(), to.constData()) != 0)
    {
        failAttempt(u"Cannot move the download into place: "_s + QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_bytesDone = QFileInfo(m_target.finalPath).size();
    return true;
}

void ModelDownloader::endAttempt()
{
    m_attemptOver = true;
    m_stallTimer->stop();
    if (m_part.isOpen())
        m_part.close();
    if (m_reply)
    {
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
        emit clientChanged(nullptr);
    }
}

void ModelDownloader::failAttempt(const QString &message, FailKind kind)
{
    endAttempt();
    if (kind == FailKind::Paused || (m_pauseRequested && m_pauseRequested()))
    {
        finish(ModelDownloadEnd::Paused, message);
        return;
    }
    // The counter is not reset by an attempt that delivered data: at most
    // maxRetries + 1 attempts in all.
    if (m_retries >= m_settings.maxRetries)
    {
        finish(ModelDownloadEnd::Failed, message);
        return;
    }
    ++m_retries;
    emit retrying(m_retries, message);
    m_retryTimer->start();
}

void ModelDownloader::finish(ModelDownloadEnd end, const QString &errorText)
{
    if (m_finished)
        return;
    m_finished = true;
    m_retryTimer->stop();
    emit finished(end, errorText);
}
