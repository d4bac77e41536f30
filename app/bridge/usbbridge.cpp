#include "usbbridge.h"

#include <chrono>

#include <QDateTime>
#include <QHttpHeaders>
#include <QHttpServer>
#include <QHttpServerConfiguration>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPromise>
#include <QThreadPool>

#include "bridgereplies.h"
#include "bridgetexts.h"
#include "common/diagnosticslog.h"
#include "completionrequest.h"
#include "installedmodels.h"
#include "jsontext.h"
#include "messagenormalizer.h"
#include "requestguard.h"
#include "shell/state/corvanemainshellstate.h"
#include "wire/gatedtcpserver.h"
#include "worker/workerprotocol.h"

using nlohmann::ordered_json;
using Status = QHttpServerResponder::StatusCode;

namespace
{
    using namespace Qt::Literals::StringLiterals;

    constexpr int BurstBacklog = 256;

    // What OpenAI clients read to decide on a retry: an engine failure will
    // fail again (a retry would hold the engine for another full turn), a busy
    // queue frees up once the turns ahead have run.
    enum class Retry
    {
        Unsaid,
        Never,
        After, // after the seconds given
    };

    // Failures while writing (the client left) are swallowed.
    void sendJsonText(QHttpServerResponder &responder, const Status status, const QByteArray &text,
                      const Retry retry = Retry::Unsaid, const int retryAfterSeconds = 0)
    {
        try
        {
            if (responder.isResponseCanceled())
                return;
            QHttpHeaders headers;
            headers.append(QHttpHeaders::WellKnownHeader::ContentType, "application/json; charset=utf-8");
            if (retry == Retry::Never)
                headers.append("x-should-retry", "false");
            else if (retry == Retry::After)
                headers.append(QHttpHeaders::WellKnownHeader::RetryAfter, QByteArray::number(retryAfterSeconds));
            responder.write(text, headers, status);
        }
        catch (...)
        {
        }
    }

    void sendJsonHttp(QHttpServerResponder &responder, const Status status, const ordered_json &body,
                      const Retry retry = Retry::Unsaid, const int retryAfterSeconds = 0)
    {
        QByteArray text;
        try
        {
            text = jsonOneLine(body).toUtf8();
        }
        catch (...)
        {
            return;
        }
        sendJsonText(responder, status, text, retry, retryAfterSeconds);
    }

    void sendEventStream(QHttpServerResponder &responder, const QByteArray &events)
    {
        if (responder.isResponseCanceled())
            return;
        QHttpHeaders headers;
        headers.append(QHttpHeaders::WellKnownHeader::ContentType, "text/event-stream; charset=utf-8");
        headers.append(QHttpHeaders::WellKnownHeader::CacheControl, "no-cache");
        responder.write(events, headers, Status::Ok);
    }

    QString failureText(const std::exception &e)
    {
        return QString::fromUtf8(e.what());
    }
}

UsbBridge::UsbBridge(CorvaneMainShellState &state, Settings settings, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_settings(settings)
    , m_queue(state, settings.queue, this)
{
    m_bodyReader.setMaxThreadCount(1);
}

UsbBridge::~UsbBridge()
{
    stopUsbBridgeServer();
}

quint16 UsbBridge::servingPort() const
{
    return m_state.httpServer ? m_port : 0;
}

void UsbBridge::startUsbBridgeServer()
{
    if (m_state.httpServer)
        return;

    auto server = std::make_unique<QHttpServer>();
    QHttpServerConfiguration configuration;
    // The gate in front enforces both; these only back it up. The server's
    // idle time on its private links is the one the gate keeps with clients,
    // so the keep-alive time its replies name is true.
    configuration.setMaximumBodySize(m_settings.maxBodyBytes);
    configuration.setKeepAliveTimeout(std::chrono::ceil<std::chrono::seconds>(std::chrono::milliseconds(m_settings.requestTimeoutMs)));
    server->setConfiguration(configuration);
    // Loopback IPv4 only, and no shared port: nobody else can bind beside us.
    // Every connection goes through a gate that reads its requests strictly
    // before the HTTP server sees a byte of them.
    ConnectionGate::Settings gate;
    gate.limits.maxBodyBytes = m_settings.maxBodyBytes;
    gate.requestTimeoutMs = m_settings.requestTimeoutMs;
    gate.lingerMs = m_settings.lingerMs;
    // A body is let in only when the queue could hold it beside the turns
    // held and the bodies still arriving: 24 clients sending 8 MiB each at
    // once are refused by their heads, not after their bodies are in memory.
    gate.admitBody = [this, receiving = m_receivingBytes](const qint64 bodyBytes) -> ConnectionGate::BodyAdmission {
        struct Ticket
        {
            std::shared_ptr<qint64> receiving;
            qint64 bytes;
            ~Ticket() { *receiving -= bytes; }
        };
        const qint64 bytes = ApiTurnQueue::heldBytesOfBody(bodyBytes);
        if (!m_queue.canHold(bytes, *receiving))
            return {nullptr, m_queue.retryAfterSeconds(*receiving)};
        *receiving += bytes;
        return {std::make_shared<Ticket>(receiving, bytes), 0};
    };
    auto *tcp = new GatedTcpServer(gate, server.get());
    // A burst of clients connecting at once waits in the system's queue
    // instead of having its connects dropped and retried a second later.
    tcp->setListenBacklogSize(BurstBacklog);
    if (!tcp->listen(QHostAddress::LocalHost, m_settings.port) || !server->bind(tcp))
    {
        // Said once per reason, in the log and in the status line; the rest
        // of the app runs without the bridge.
        const QString reason = tcp->errorString();
        if (reason != m_bindFailure)
        {
            m_bindFailure = reason;
            logCorvaneDiagnostic(u"USB_BRIDGE_BIND_FAIL"_s, {{"error", reason}, {"port", m_settings.port}},
                                 m_state.sandboxDir);
            qWarning("corvane: bridge cannot listen on 127.0.0.1:%u: %s", unsigned(m_settings.port), qPrintable(reason));
        }
        m_state.statusBanner = QString(BridgeTexts::BindFailedBanner).arg(m_settings.port).arg(reason);
        if (m_state.isShown())
            m_state.requestUpdate();
        return;
    }
    if (!m_bindFailure.isEmpty())
    {
        if (m_state.statusBanner == QString(BridgeTexts::BindFailedBanner).arg(m_settings.port).arg(m_bindFailure))
            m_state.statusBanner.reset();
        m_bindFailure.clear();
    }
    if (!m_state.isShown())
        return; // the shell went away meanwhile; the server closes here

    m_port = tcp->serverPort();
    m_tcp = tcp;
    server->setMissingHandler(this, [this](const QHttpServerRequest &request, QHttpServerResponder &responder) {
        handleUsbBridgeHttp(request, responder);
    });
    m_state.httpServer = server.release();
    m_state.httpServer->setParent(this);
    m_state.requestUpdate();
    logCorvaneDiagnostic(u"USB_BRIDGE_STARTED"_s, {{"host", "127.0.0.1"}, {"port", m_port}}, m_state.sandboxDir);
}

void UsbBridge::stopUsbBridgeServer()
{
    if (!m_state.httpServer)
        return;
    // Responders of waiting completions go first: they write to connections
    // the server owns.
    releaseAll();
    delete m_state.httpServer;
    m_state.httpServer = nullptr;
    m_port = 0;
    if (m_state.isShown())
        m_state.requestUpdate();
}

void UsbBridge::handleUsbBridgeHttp(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    try
    {
        const QHttpHeaders &headers = request.headers();
        // A request read after its client left (the server still had it
        // buffered) is not answered: its connection's stream may already be
        // on its way out, so its responder must not outlive this call.
        QTcpSocket *link = m_tcp ? m_tcp->serverEndOf(headers.value(GatedTcpServer::LinkField, {})) : nullptr;
        if (!link || (link->state() != QAbstractSocket::ConnectedState))
            return;
        const QByteArrayView host = headers.value(QHttpHeaders::WellKnownHeader::Host, QByteArrayView());
        const QByteArrayView origin = headers.value(QHttpHeaders::WellKnownHeader::Origin, QByteArrayView());
        if (!RequestGuard::isLoopbackHost(host, m_port) || !RequestGuard::isLoopbackOrigin(origin))
            return sendJsonHttp(responder, Status::Forbidden, BridgeReplies::error(BridgeTexts::ForeignHost));
        // Malformed or ambiguous requests, one Host too many and bodies above
        // maxBodyBytes never get here: the gate answers them.

        const QString path = request.url().path();
        const bool get = request.method() == QHttpServerRequest::Method::Get;
        const bool post = request.method() == QHttpServerRequest::Method::Post;

        if (get && (path == "/health"_L1))
        {
            BridgeReplies::HealthFacts facts;
            facts.port = m_port;
            if (m_state.loadedModel)
                facts.loadedModelPath = m_state.loadedModel->filePath;
            facts.filesPdf = m_state.pluginFilesPdf;
            facts.intents = m_state.pluginIntents;
            facts.htmlPreview = m_state.pluginHtmlPreview;
            facts.lastApiTurn = m_state.lastApiTurn;
            return answerWithFolderList(responder, link, [facts](const QStringList &installed) mutable {
                facts.models = installed;
                return BridgeReplies::health(facts);
            });
        }
        // Only the lists read the folder: a completion does not wait for it.
        if (get && ((path == "/v1/models"_L1) || (path == "/models"_L1)))
            return answerWithFolderList(responder, link, [now = QDateTime::currentSecsSinceEpoch()](const QStringList &installed) {
                return BridgeReplies::modelList(installed, now);
            });
        if (post && ((path == "/v1/chat/completions"_L1) || (path == "/chat/completions"_L1)))
            return handleCompletion(request.body(), responder, link);

        sendJsonHttp(responder, Status::NotFound, BridgeReplies::error(BridgeTexts::NotFoundPrefix + path));
    }
    catch (const std::exception &e)
    {
        sendJsonHttp(responder, Status::InternalServerError, BridgeReplies::error(failureText(e)));
    }
}

void UsbBridge::keepWaiting(const quint64 id, QHttpServerResponder &responder, QTcpSocket *link)
{
    m_waitingResponders.emplace(id, Waiting {std::make_unique<QHttpServerResponder>(std::move(responder)), link});
}

std::unique_ptr<QHttpServerResponder> UsbBridge::takeWaiting(const quint64 id)
{
    const auto it = m_waitingResponders.find(id);
    if (it == m_waitingResponders.end())
        return nullptr; // the server was stopped meanwhile
    Waiting waiting = std::move(it->second);
    m_waitingResponders.erase(it);
    if (!waiting.link)
    {
        // The connection's stream is gone: writing through the responder, or
        // destroying it, would call into freed memory. Qt keeps the stream
        // while a responder lives, so this is not expected; if it happens, a
        // few bytes are lost, not the app.
        (void)waiting.responder.release();
        return nullptr;
    }
    // Once the connection is down the responder says it is canceled, and
    // writes nothing.
    return std::move(waiting.responder);
}

bool UsbBridge::clientGone(const quint64 id) const
{
    const auto it = m_waitingResponders.find(id);
    return (it == m_waitingResponders.end()) || !it->second.link
        || (it->second.link->state() != QAbstractSocket::ConnectedState) || it->second.responder->isResponseCanceled();
}

void UsbBridge::releaseAll()
{
    while (!m_waitingResponders.empty())
        (void)takeWaiting(m_waitingResponders.begin()->first);
}

void UsbBridge::answerWithFolderList(QHttpServerResponder &responder, QTcpSocket *link, FolderListReply reply)
{
    // Kept like a waiting completion's: a stop releases it, and the server
    // reads a request pipelined behind it only once it has answered.
    const quint64 id = ++m_lastResponderId;
    keepWaiting(id, responder, link);
    struct Written
    {
        Status status;
        QByteArray text;
    };
    auto promise = std::make_shared<QPromise<Written>>();
    QFuture<Written> written = promise->future();
    promise->start();
    written.then(this, [this, id](const Written &answer) {
        if (const std::unique_ptr<QHttpServerResponder> waiting = takeWaiting(id))
            sendJsonText(*waiting, answer.status, answer.text);
    });
    QThreadPool::globalInstance()->start([promise, folder = m_state.modelsDirPath(), list = m_settings.listModels,
                                          reply = std::move(reply)] {
        Written answer {Status::Ok, {}};
        try
        {
            answer.text = jsonOneLine(reply(list(folder))).toUtf8();
        }
        catch (const std::exception &e)
        {
            answer = {Status::InternalServerError, jsonOneLine(BridgeReplies::error(failureText(e))).toUtf8()};
        }
        promise->addResult(std::move(answer));
        promise->finish();
    });
}

void UsbBridge::refuseAsBusy(QHttpServerResponder &responder)
{
    sendJsonHttp(responder, Status::ServiceUnavailable,
                 BridgeReplies::error(BridgeTexts::QueueFull, BridgeTexts::QueueFullType), Retry::After,
                 m_queue.retryAfterSeconds());
}

void UsbBridge::handleCompletion(const QByteArray &body, QHttpServerResponder &responder, QTcpSocket *link)
{
    // Refused by the bytes it will hold at least, before it is parsed: a body
    // the queue cannot take is not turned into a tree first.
    if (!m_queue.canHold(ApiTurnQueue::heldBytesOfBody(body.size())))
        return refuseAsBusy(responder);

    // Kept from here on, so that a stop releases it and a client that leaves
    // while its body is read is seen.
    const quint64 id = ++m_lastResponderId;
    keepWaiting(id, responder, link);
    auto promise = std::make_shared<QPromise<ReadCompletion>>();
    QFuture<ReadCompletion> reading = promise->future();
    promise->start();
    reading.then(this, [this, id, bodyBytes = body.size()](QFuture<ReadCompletion> done) {
        queueCompletion(id, done.takeResult(), bodyBytes);
    });
    m_bodyReader.start([promise, body, readBody = m_settings.readCompletion] {
        ReadCompletion read;
        try
        {
            read = readBody(body);
        }
        catch (const std::exception &e)
        {
            read.faultReply = jsonOneLine(BridgeReplies::error(failureText(e))).toUtf8();
        }
        promise->addResult(std::move(read));
        promise->finish();
    });
}

void UsbBridge::queueCompletion(const quint64 id, ReadCompletion read, const qint64 bodyBytes)
{
    if (clientGone(id))
    {
        // Stopped meanwhile, or the client left while its body was read: no
        // turn for it, nothing written.
        (void)takeWaiting(id);
        return;
    }
    if (!read.faultReply.isEmpty())
    {
        if (const std::unique_ptr<QHttpServerResponder> waiting = takeWaiting(id))
            sendJsonText(*waiting, Status::BadRequest, read.faultReply);
        return;
    }
    const CompletionRequest &request = read.request;
    ApiTurnRequest turn {read.chat.roles,   read.chat.contents,
                         request.model,     request.temperature,
                         request.maxTokens, [this, id] { return clientGone(id); },
                         bodyBytes};
    if (!m_queue.canAccept(turn))
    {
        if (const std::unique_ptr<QHttpServerResponder> waiting = takeWaiting(id))
            refuseAsBusy(*waiting);
        return;
    }

    const auto answer = [this, id, request, hasTools = read.hasTools](const QVariantMap &result) {
        // Released as soon as it has answered: the server reads the next
        // request a client pipelined on this connection only once the
        // responder is gone, so one kept alive would leave those unanswered.
        const std::unique_ptr<QHttpServerResponder> waiting = takeWaiting(id);
        if (!waiting)
            return;
        try
        {
            const QVariant error = result.value(WorkerKey::ErrorText);
            if ((error.typeId() == QMetaType::QString) && !error.toString().isEmpty())
                return sendJsonHttp(*waiting, Status::InternalServerError,
                                    BridgeReplies::error(error.toString(), BridgeTexts::EngineErrorType), Retry::Never);
            const BridgeReplies::Completion completion = BridgeReplies::completion(
                result, request.model, hasTools, QDateTime::currentMSecsSinceEpoch());
            if (request.stream)
                sendEventStream(*waiting, BridgeReplies::eventStream(completion));
            else
                sendJsonHttp(*waiting, Status::Ok, BridgeReplies::completionObject(completion));
        }
        catch (const std::exception &e)
        {
            sendJsonHttp(*waiting, Status::InternalServerError, BridgeReplies::error(failureText(e)));
        }
    };
    m_queue.runSerializedOpenAiTurn(std::move(turn)).then(this, answer);
}
