#pragma once

#include <memory>

#include <QDir>
#include <QTemporaryDir>

#include "fakeengine.h"
#include "worker/engineworker.h"

// A worker on its own copy of the full fake engine, with a phone folder for
// the models it may look in, collecting every reply.
struct WorkerHarness
{
    WorkerHarness()
        : fake {QStringLiteral("full"), dir}
    {
        fake.open();
        phone = dir.filePath(QStringLiteral("phone"));
        QDir().mkpath(phone);
        const WorkerConfig config = fake.config(phone);
        worker = std::make_unique<EngineWorker>(config, NativeHeap::bind(config.cRuntime, nullptr));
        QObject::connect(worker.get(), &EngineWorker::reply, [this](const QVariantMap &m) { replies.append(m); });
    }

    QList<QVariantMap> run(const QVariantMap &command)
    {
        replies.clear();
        worker->handleCommand(command);
        return replies;
    }

    bool buffersClean() const { return (fake.liveAllocations() == 0) && (fake.foreignPointers() == 0); }

    QTemporaryDir dir;
    FakeEngine fake;
    QString phone;
    std::unique_ptr<EngineWorker> worker;
    QList<QVariantMap> replies;
};
