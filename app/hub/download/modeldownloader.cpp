#include "hub/download/modeldownloader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include "common/fixedpoint.h"
#include "common/regularfile.h"
#include "hub/download/etatext.h"
#include "hub/download/replycheck.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    constexpr double kMiB = 1048576.0;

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
    m_stallTimer->setInterval(m_settings.stallTimeoutMs);
    connect(m_stallTimer, &QTimer::timeout, this, &ModelDownloader::onStallWindowEnd);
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
    if (!makePrivateFolder(folder))
    {
        finish(ModelDownloadEnd::Failed, u"Cannot create the models folder "_s + folder);
        return;
    }
    if (m_target.sizeBytes <= 0)
    {
        const QString name = QFileInfo(m_target.finalPath).fileName();
        finish(ModelDownloadEnd::Failed, u"The catalogue gives no size for "_s + name);
        return;
    }
    runAttempt();
}

void ModelDownloader::runAttempt()
{
    m_attemptOver = false;
    m_accepted = false;
    // Only looked at, never opened: opening a FIFO would wait for a writer.
    const std::optional<PathKind> part = inspectPath(partPath());
    if (part && !part->regular)
    {
        failAttempt(partPath() + u" is not a regular file; it is left as it is"_s, FailKind::Final);
        return;
    }
    m_offset = part ? part->size : 0;
    if (m_offset == m_target.sizeBytes)
    {
        // Already all there: no request needed.
        if (promotePartFile())
        {
            endAttempt();
            finish(ModelDownloadEnd::Complete, {});
        }
        return;
    }
    if (m_offset > m_target.sizeBytes)
    {
        // Longer than the model: not this model's first bytes. Never promoted.
        QFile::resize(partPath(), 0);
        failAttempt(u"The part file held %1 MB, more than the model's %2 MB; it is started again"_s.arg(
            mbOneDecimal(m_offset), mbOneDecimal(m_target.sizeBytes)));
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
    // offsets of the part file. (Set by hand, Qt does not decode a reply.)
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
    // Headers and redirects count as signs of life for the stall window.
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] { m_signOfLife = true; });
    connect(m_reply, &QNetworkReply::redirected, this, [this] { m_signOfLife = true; });
    m_windowStartBytes = m_offset;
    m_bytesDone = m_offset;
    m_signOfLife = false;
    m_stallTimer->start();
    emit clientChanged(m_reply);
}

void ModelDownloader::onStallWindowEnd()
{
    if (m_attemptOver)
        return;
    const qint64 arrived = m_bytesDone - m_windowStartBytes;
    // Near the end, less than a window's minimum is still missing.
    const qint64 needed = qBound<qint64>(1, m_target.sizeBytes - m_windowStartBytes, m_settings.stallMinBytes);
    // The headers count once: a body that starts late in the window is not a stall.
    const bool lively = arrived >= needed || m_signOfLife;
    if (!lively)
    {
        failAttempt(u"Stalled: %1 bytes arrived in %2 s"_s.arg(arrived).arg(m_settings.stallTimeoutMs / 1000.0));
        return;
    }
    m_windowStartBytes = m_bytesDone;
    m_signOfLife = false;
}

bool ModelDownloader::acceptResponse()
{
    if (m_accepted)
        return true;
    m_accepted = true;
    ReplyHead head;
    head.status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    head.contentRange = m_reply->rawHeader("Content-Range");
    head.contentEncoding = m_reply->rawHeader("Content-Encoding");
    if (const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader); length.isValid())
        head.contentLength = length.toLongLong();

    // Judged before the part file is opened: a refused reply leaves it as it was.
    const ReplyVerdict verdict = judgeReplyHead(head, m_offset, m_target.sizeBytes);
    if (verdict.kind == ReplyVerdict::Kind::Refuse)
    {
        failAttempt(verdict.refusal);
        return false;
    }
    const bool append = verdict.kind == ReplyVerdict::Kind::Append;
    if (!append)
        m_offset = 0;
    if (!openPartFile(append))
        return false;
    m_bytesDone = m_offset;
    m_windowStartBytes = m_offset;
    m_bytesTotal = m_target.sizeBytes;
    emit bytesChanged(m_bytesDone, m_bytesTotal);
    m_rate = DownloadRateWindow(m_shownRate);
    m_rate.restart(m_clock.elapsed());
    return true;
}

bool ModelDownloader::openPartFile(bool append)
{
    QString error;
    const std::optional<int> fd = openPrivateRegularFileForWriting(partPath(), !append, &error);
    if (!fd)
    {
        failAttempt(u"Cannot open "_s + partPath() + u": "_s + error);
        return false;
    }
    // The range asked for starts at the length seen before the request.
    const off_t end = ::lseek(*fd, 0, SEEK_END);
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | QIODevice::Unbuffered | (append ? QIODevice::Append : QIODevice::NotOpen);
    if (!m_part.open(*fd, mode, QFileDevice::AutoCloseHandle))
    {
        ::close(*fd);
        failAttempt(u"Cannot open "_s + partPath() + u": "_s + m_part.errorString());
        return false;
    }
    if (end != m_offset)
    {
        failAttempt(partPath() + u" changed while the request was made"_s);
        return false;
    }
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
        if (m_bytesDone + got > m_target.sizeBytes)
        {
            // Nothing of this reply is kept: a server that sends more than
            // the file cannot be trusted with the bytes before either.
            m_part.close();
            QFile::resize(partPath(), m_offset);
            failAttempt(u"The server sent more than the model's %1 MB"_s.arg(mbOneDecimal(m_target.sizeBytes)));
            return false;
        }
        if (m_part.write(m_piece.constData(), got) != got)
        {
            failAttempt(u"Cannot write "_s + partPath() + u": "_s + m_part.errorString());
            return false;
        }
        m_bytesDone += got;
        m_rate.addBytes(got);
        wrote = true;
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
    if (!acceptResponse())
        return;
    writeAvailable();
}

bool ModelDownloader::isComplete(qint64 length) const
{
    // Exactly the catalogue's size: a reply without a length says nothing
    // about where the file ends, so a short body is never taken for all of it.
    return length == m_target.sizeBytes;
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
    const std::optional<PathKind> part = inspectPath(partPath());
    const qint64 length = part ? part->size : 0;
    if (!isComplete(length))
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
    // name only ever holds a complete file. A folder standing there makes it
    // fail, and the download with it: nothing complete-looking is left.
    const QByteArray from = QFile::encodeName(partPath());
    const QByteArray to = QFile::encodeName(m_target.finalPath);
    // A part file of an older run may have been made readable by all.
    if (::chmod(from.constData(), mode_t(kPrivateFileMode)) != 0 || std::rename(from.constData(), to.constData()) != 0)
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
    if (kind == FailKind::Final || m_retries >= m_settings.maxRetries)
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
