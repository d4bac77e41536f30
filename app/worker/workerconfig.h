#pragma once

#include <functional>
#include <memory>

#include <QString>
#include <QStringList>

#include "nativeheap.h"

class TurnStops;
// Where the worker finds its libraries and fixed folders. The defaults are
// the shipped layout; tests point them at a fake engine and temporary folders.
struct WorkerConfig
{
    QStringList engineLibraryPaths;
    CRuntimeLocation cRuntime;
    QString phoneModelsFolder;
    QString spoolFile;
    // How long dispose() waits for a worker that is inside an engine call.
    // It runs on the UI thread when the window closes: long enough for an
    // idle worker or one that honours the stop at its next token, short
    // enough not to freeze the closing window; a call still running then
    // finishes on its own.
    int disposeWaitMs = 150;
    // Milliseconds on a steady clock: turn wall times and the streaming
    // throttle. Tests replace it to step time without sleeping.
    std::function<qint64()> clockMs = steadyClockMs;
    // Which turns were stopped, shared by the controller and its worker (the
    // controller makes one when none is given).
    std::shared_ptr<TurnStops> turnStops;

    static qint64 steadyClockMs();

    // Reads the application folder: call on the UI thread.
    static WorkerConfig defaults();
};
