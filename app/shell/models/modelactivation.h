#pragma once

#include <optional>

#include <QString>
#include <QtGlobal>

// Which file a model activation loads, and which secondary model it pairs.
// `modelsDir` is the models folder, or nothing while there is no trusted one:
// then no fallback or candidate is looked up (a shared temporary folder is
// no place to take a model from).

// An existing path is kept unless it is a ".mq72" index (any case), which
// stands for its ".gguf" twin; a missing file falls back to the first small
// model of the models folder. Without either the path stays as given.
QString resolveActivationPath(const QString &path, const std::optional<QString> &modelsDir);

struct AutoProxyContext
{
    qint64 availRamBytes = 0;
    std::optional<QString> loadedProxyPath; // the secondary model loaded now
    std::optional<QString> modelsDir;
};

// A small secondary model to load beside `mainPath`: only with 4300 MiB
// available, a main file of 2 GiB and no other secondary model loaded; the
// first candidate of the models folder larger than 100 MiB that is not the
// main file itself.
std::optional<QString> findAutoProxyCandidate(const QString &mainPath, const AutoProxyContext &context);
