#pragma once

#include <optional>

#include <QString>

// A failed model load as a user reads it: which file, and what to do. The
// worker's own message (function, code, path) stays in the diagnostics log.
struct LoadFailure
{
    QString path;     // the file the worker named; empty when it named none
    int code = 0;     // the engine's result, 0 when the message gave none
};

// The file and result of a worker load error ("... (code N) for PATH").
std::optional<LoadFailure> parseLoadFailure(const QString &workerMessage);

// Why the file cannot be loaded, in words a user can act on.
QString loadFailureReason(const LoadFailure &failure);

// The banner: "Could not load NAME. REASON"; the worker's message as it
// came when it names no file.
QString loadFailureBanner(const QString &workerMessage);
