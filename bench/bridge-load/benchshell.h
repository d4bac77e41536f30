#pragma once

#include <memory>

#include <QTemporaryDir>

#include "shell/state/corvanemainshellstate.h"
#include "shellservicesfor.h"
#include "workeradapter.h"

// The shell a bridge benchmark serves from: the real worker with the engine
// library at `engine`, its folders and sandbox inside `dir`. Not movable: the
// worker, made when the state starts, reports itself through `adapter`.
class BenchShell
{
public:
    BenchShell(const QString &engine, const QTemporaryDir &dir)
        : state(shellServicesFor([this, config = workerConfig(engine, dir)] {
            auto made = std::make_unique<TestWorkerAdapter>(config);
            adapter = made.get();
            return std::unique_ptr<IWorkerController>(std::move(made));
        }))
    {
        state.setSandboxDir(dir.path());
    }
    BenchShell(const BenchShell &) = delete;
    BenchShell &operator=(const BenchShell &) = delete;

    TestWorkerAdapter *adapter = nullptr;
    CorvaneMainShellState state;

private:
    static WorkerConfig workerConfig(const QString &engine, const QTemporaryDir &dir)
    {
        WorkerConfig config;
        config.engineLibraryPaths = {engine};
        // No companion folder: the API turn finds the model where the bridge lists it.
        config.phoneModelsFolder = dir.filePath(QStringLiteral("companion-models"));
        config.spoolFile = dir.filePath(QStringLiteral("spool/burst.txt"));
        return config;
    }
};
