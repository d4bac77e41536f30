#pragma once

#include <functional>
#include <map>
#include <memory>

#include <QByteArray>
#include <QObject>
#include <QHttpServerResponder>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QThreadPool>

#include <nlohmann/json.hpp>

#include "apiturnqueue.h"
#include "completionbody.h"
#include "installedmodels.h"

class CorvaneMainShellState;
class GatedTcpServer;
class QHttpServer;
class QHttpServerRequest;

// The loopback HTTP bridge: health, model list and chat completions for other
// programs on this machine, served on the UI thread's event loop. The listening
// server lives in the shell's `httpServer` field while it runs.
//
// Safe forms: it binds 127.0.0.1 only and never shares its port; every
// connection is read through a gate (wire/connectiongate.h) that refuses
// malformed or ambiguous requests (400, 413, ...), closes what is not HTTP
// and bounds the time a request may take to arrive; a Host that is not a
// loopback name with the bridge's port and a non-loopback browser Origin are
// refused (403); the memory waiting completions hold is bounded (503, with
// the time the turns ahead take as Retry-After).
class UsbBridge final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UsbBridge)

public:
    struct Settings
    {
        // 0 lets the system pick a free port (tests run side by side).
        quint16 port = 8072;
        qint64 maxBodyBytes = 8 * 1024 * 1024;
        // A request must be whole this long after the bridge began to wait
        // for it; idle kept-alive connections close then too.
        int requestTimeoutMs = 15'000;
        // How long a refused client may go on sending before its connection closes.
        int lingerMs = 2'000;
        ApiTurnQueue::Limits queue;
        // Lists the models folder, on a pool thread; tests give their own to
        // hold that step.
        std::function<QStringList(const QString &modelsFolder)> listModels = listInstalledBridgeModelNames;
        // Reads a completion's body, on the bridge's reading thread; tests
        // give their own to hold that step.
        std::function<ReadCompletion(const QByteArray &body)> readCompletion = readCompletionBody;
    };

    UsbBridge(CorvaneMainShellState &state, Settings settings, QObject *parent = nullptr);
    ~UsbBridge() override;

    // Binds and serves; does nothing while a server is set. A failed bind is
    // logged and leaves the bridge unbound (a later start tries again).
    void startUsbBridgeServer();
    // Closes the server at once, dropping open connections.
    void stopUsbBridgeServer();
    // The port being served, 0 while unbound.
    quint16 servingPort() const;

    ApiTurnQueue &queue() { return m_queue; }

private:
    // A responder kept past its handler, with the server's end of the
    // connection it answers on. Qt keeps that connection's stream (which the
    // responder writes to and tells when it goes) while the responder lives,
    // but only for a responder made while the connection was still up.
    struct Waiting
    {
        std::unique_ptr<QHttpServerResponder> responder;
        QPointer<QTcpSocket> link;
    };

    void handleUsbBridgeHttp(const QHttpServerRequest &request, QHttpServerResponder &responder);
    void handleCompletion(const QByteArray &body, QHttpServerResponder &responder, QTcpSocket *link);
    // The completion kept under `id`, its body read: queued as a turn, or
    // refused; dropped when its client left while it was read.
    void queueCompletion(quint64 id, ReadCompletion read, qint64 bodyBytes);
    void refuseAsBusy(QHttpServerResponder &responder);
    // Lists the models folder and writes the reply off the UI thread (a
    // folder of thousands of models takes long), then answers.
    using FolderListReply = std::function<nlohmann::ordered_json(const QStringList &installed)>;
    void answerWithFolderList(QHttpServerResponder &responder, QTcpSocket *link, FolderListReply reply);
    void keepWaiting(quint64 id, QHttpServerResponder &responder, QTcpSocket *link);
    // The responder kept under `id`, taken out, when its answer may be
    // written; null when the server was stopped or the connection is gone.
    std::unique_ptr<QHttpServerResponder> takeWaiting(quint64 id);
    bool clientGone(quint64 id) const;
    void releaseAll();

    CorvaneMainShellState &m_state;
    Settings m_settings;
    ApiTurnQueue m_queue;
    quint16 m_port = 0;
    QString m_bindFailure; // the reason the last start could not listen, once told
    // Completions waiting for their turn's result, by a serial of ours.
    std::map<quint64, Waiting> m_waitingResponders;
    QPointer<GatedTcpServer> m_tcp;
    // What the bodies let in but not yet answered will hold (the gates keep
    // a ticket for each).
    std::shared_ptr<qint64> m_receivingBytes = std::make_shared<qint64>(0);
    quint64 m_lastResponderId = 0;
    // One thread reads the completions' bodies, in the order they came, so
    // their turns queue in that order; the UI thread (and /health) never
    // waits for a large one. Last: it finishes its work before the rest goes.
    QThreadPool m_bodyReader;
};
