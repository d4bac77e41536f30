/*
 * Sets up a bridge test in its constructor: shell state on a temporary folder, then the bridge on
 * that state. Tests send requests through get and post, and steer the answers through worker.
 */
#pragma once

#include <functional>
#include <memory>

#include <QDir>
#include <QTemporaryDir>

#include "bridge/usbbridge.h"
#include "fakeapiworker.h"
#include "rawhttpclient.h"
#include "shell/state/corvanemainshellstate.h"
#include "shellservicesfor.h"

// A started shell with a fake worker (answering "Hello there." unless told
// otherwise) and the bridge serving on a free loopback port.
struct Harness
{
    explicit Harness(qint64 maxBody = 4096, qint64 maxHeldBytes = UsbBridge::Settings {}.queue.maxHeldBytes,
                     int requestTimeoutMs = 15'000, const std::function<void(UsbBridge::Settings &)> &adjust = {})
        : state(shellServicesFor([this] {
              auto fake = std::make_unique<FakeApiWorker>();
              // The shell takes ownership of the fake; worker is only a borrowed pointer, valid
              // while the shell keeps it.
              worker = fake.get();
              return std::unique_ptr<IWorkerController>(std::move(fake));
          }))
    {
        state.setSandboxDir(sandbox.path());
        QDir().mkpath(state.modelsDirPath());
        state.start();
        UsbBridge::Settings settings;
        // Port 0 lets the system pick a free one, so requests ask servingPort() for it.
        settings.port = 0;
        settings.maxBodyBytes = maxBody;
        settings.queue.maxHeldBytes = maxHeldBytes;
        settings.requestTimeoutMs = requestTimeoutMs;
        // Runs last, so it can override the values above, and before the bridge receives them.
        if (adjust)
            adjust(settings); // a step held, say
        bridge = std::make_unique<UsbBridge>(state, settings);
        bridge->startUsbBridgeServer();
        worker->autoAnswer = QStringLiteral("Hello there.");
    }

    RawHttpReply get(const QByteArray &path) { return rawHttp(bridge->servingPort(), "GET", path); }
    RawHttpReply post(const QByteArray &path, const QByteArray &body, const QList<QByteArray> &headers = {})
    {
        return rawHttp(bridge->servingPort(), "POST", path, body, headers);
    }

    // The order matters: worker is initialised before state, whose factory sets it, and bridge is
    // destroyed before the state it was given.
    QTemporaryDir sandbox;
    FakeApiWorker *worker = nullptr;
    CorvaneMainShellState state;
    std::unique_ptr<UsbBridge> bridge;
};
