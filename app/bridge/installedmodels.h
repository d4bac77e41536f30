#pragma once

#include <QString>
#include <QStringList>

// The model files the bridge lists: names of ".gguf" files (any letter case)
// directly in the folder, at least 52,428,800 bytes, without "0.5b" in the
// name (secondary models), links to files included. Each name once, sorted by
// UTF-16 code units; an unreadable or missing folder lists what it can.
QStringList listInstalledBridgeModelNames(const QString &modelsFolder);
