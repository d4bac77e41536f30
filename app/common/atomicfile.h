#pragma once

#include <QByteArray>
#include <QString>

// Replaces the whole content of `path` through a temporary file beside it and
// a rename, flushed to disk first: an interrupted or failed write leaves the
// previous file as it was. The folder is created when missing. False on any
// failure.
bool writeFileAtomically(const QString &path, const QByteArray &bytes);
