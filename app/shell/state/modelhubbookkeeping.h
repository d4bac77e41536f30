#pragma once

#include <functional>
#include <optional>

#include <QHash>
#include <QList>
#include <QString>

// What the shell's model operations keep between their steps.
struct ModelHubBookkeeping
{
    // The scan runs once at a time; a request meanwhile asks for one more.
    bool scanRunning = false;
    bool scanRerun = false;
    QList<std::function<void()>> scanWaiters;
    QList<std::function<void()>> rerunWaiters;

    // Path -> why: files the engine refused at a load, kept out of every
    // automatic choice while they are there (a new file of the name is
    // checked anew: a download or a deletion forgets it).
    QHash<QString, QString> engineRefusals;

    // Where each imported ("byom_") entry's file lies.
    QHash<QString, QString> importedPaths;
    // What recallModels() brought back: it ran, the model to load again
    // (until reloadLastModel() has run), the last model the user loaded.
    bool modelsRecalled = false;
    bool reloadPending = false;
    std::optional<QString> lastLoadedPath;

    // An activation paired an automatic secondary model, whose failure the
    // worker does not report: the wait for it ends with its reply, with any
    // other reply after `loaded`, or after a while.
    bool autoProxyAwaited = false;
    bool autoProxyLoadedSeen = false;
    quint64 autoProxyWaitTag = 0;
};
