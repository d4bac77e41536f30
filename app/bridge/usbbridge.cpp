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
    m_waitingResponders.clear();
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
            return answerWithFolderList(responder, [facts](const QStringList &installed) mutable {
                facts.models = installed;
                return BridgeReplies::health(facts);
            });
        }
        // Only the lists read the folder: a completion does not wait for it.
        if (get && ((path == "/v1/models"_L1) || (path == "/models"_L1)))
            return answerWithFolderList(responder, [now = QDateTime::currentSecsSinceEpoch()](const QStringList &installed) {
                return BridgeReplies::modelList(installed, now);
            });
        if (post && ((path == "/v1/chat/completions"_L1) || (path == "/chat/completions"_L1)))
            return handleCompletion(request.body(), responder);

        sendJsonHttp(responder, Status::NotFound, BridgeReplies::error(BridgeTexts::NotFoundPrefix + path));
    }
    catch (const std::exception &e)
    {
        sendJsonHttp(responder, Status::InternalServerError, BridgeReplies::error(failureText(e)));
    }
}

void UsbBridge::answerWithFolderList(QHttpServerResponder &responder, FolderListReply reply)
{
    // Kept like a waiting completion's: a stop releases it, and the server
    // reads a request pipelined behind it only once it has answered.
    const quint64 id = ++m_lastResponderId;
    m_waitingResponders.emplace(id, std::make_unique<QHttpServerResponder>(std::move(responder)));
    struct Written
    {
        Status status;
        QByteArray text;
    };
    auto promise = std::make_shared<QPromise<Written>>();
    QFuture<Written> written = promise->future();
    promise->start();
    written.then(this, [this, id](const Written &answer) {
        const auto it = m_waitingResponders.find(id);
        if (it == m_waitingResponders.end())
            return; // the server was stopped meanwhile
        const std::unique_ptr<QHttpServerResponder> waiting = std::move(it->second);
        m_waitingResponders.erase(it);
        sendJsonText(*waiting, answer.status, answer.text);
    });
    QThreadPool::globalInstance()->start([promise, folder = m_state.modelsDirPath(), reply = std::move(reply)] {
        Written answer {Status::Ok, {}};
        try
        {
            answer.text = jsonOneLine(reply(listInstalledBridgeModelNames(folder))).toUtf8();
        }
        catch (const std::exception &e)
        {
            answer = {Status::InternalServerError, jsonOneLine(BridgeReplies::error(failureText(e))).toUtf8()};
        }
        promise->addResult(std::move(answer));
        promise->finish();
    });
}

void UsbBridge::handleCompletion(const QByteArray &body, QHttpServerResponder &responder)
{
    CompletionRequest request;
    NormalizedChat chat;
    try
    {
        request = parseCompletionRequest(body);
        chat = normalizeOpenAiMessages(request.messages, request.tools);
    }
    catch (const NotAnObjectError &)
    {
        return sendJsonHttp(responder, Status::BadRequest, BridgeReplies::error(BridgeTexts::InvalidJsonPayload));
    }
    catch (const std::exception &e)
    {
        // Wrong types, bad UTF-8, numbers out of range, too deep: the same
        // request can never succeed.
        return sendJsonHttp(responder, Status::BadRequest,
                            BridgeReplies::error(failureText(e), BridgeTexts::InvalidRequestType));
    }

    const quint64 id = ++m_lastResponderId;
    ApiTurnRequest turn {chat.roles, chat.contents, request.model, request.temperature, request.maxTokens, [this, id] {
                             const auto it = m_waitingResponders.find(id);
                             return (it == m_waitingResponders.end()) || it->second->isResponseCanceled();
                         }, body.size()};
    if (!m_queue.canAccept(turn))
        return sendJsonHttp(responder, Status::ServiceUnavailable,
                            BridgeReplies::error(BridgeTexts::QueueFull, BridgeTexts::QueueFullType), Retry::After,
                            m_queue.retryAfterSeconds());

    // The bridge keeps the waiting responder, so that a stop can release it
    // while its connection still exists.
    m_waitingResponders.emplace(id, std::make_unique<QHttpServerResponder>(std::move(responder)));
    m_queue.runSerializedOpenAiTurn(std::move(turn)).then(this, [this, id, request](const QVariantMap &result) {
        const auto it = m_waitingResponders.find(id);
        if (it == m_waitingResponders.end())
            return; // the server was stopped meanwhile
        // Released as soon as it has answered: the server reads the next
        // request a client pipelined on this connection only once the
        // responder is gone, so one kept alive would leave those unanswered.
        const std::unique_ptr<QHttpServerResponder> waiting = std::move(it->second);
        m_waitingResponders.erase(it);
        try
        {
            const QVariant error = result.value(WorkerKey::ErrorText);
            if ((error.typeId() == QMetaType::QString) && !error.toString().isEmpty())
                return sendJsonHttp(*waiting, Status::InternalServerError,
                                    BridgeReplies::error(error.toString(), BridgeTexts::EngineErrorType), Retry::Never);
            const BridgeReplies::Completion completion = BridgeReplies::completion(
                result, request.model, request.hasTools(), QDateTime::currentMSecsSinceEpoch());
            if (request.stream)
                sendEventStream(*waiting, BridgeReplies::eventStream(completion));
            else
                sendJsonHttp(*waiting, Status::Ok, BridgeReplies::completionObject(completion));
        }
        catch (const std::exception &e)
        {
            sendJsonHttp(*waiting, Status::InternalServerError, BridgeReplies::error(failureText(e)));
        }
    });
}
