#pragma once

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

    // Reads the application folder: call on the UI thread.
    static WorkerConfig defaults();
};
