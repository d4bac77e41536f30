#pragma once

#include <functional>

#include <QString>
#include <QStringList>

#include "nativeheap.h"

// Where the worker finds its libraries and fixed folders. The defaults are
// the shipped layout; tests point them at a fake engine and temporary folders.
struct WorkerConfig
{
    QStringList engineLibraryPaths;
    CRuntimeLocation cRuntime;
    QString phoneModelsFolder;
    QString spoolFile;
    // How long dispose() waits for a worker that is inside an engine call.
    int disposeWaitMs = 2000;
    // Milliseconds on a steady clock: turn wall times and the streaming
    // throttle. Tests replace it to step time without sleeping.
    std::function<qint64()> clockMs = steadyClockMs;

    static qint64 steadyClockMs();

    // Reads the application folder: call on the UI thread.
    static WorkerConfig defaults();
};
