#pragma once

#include <QByteArray>
#include <QString>

// Writes `bytes` of reproducible noise (it neither compresses nor repeats
// within a range a resume could land on) to `path`; returns the file's
// SHA-256, or an empty array when the write failed.
QByteArray writeServedFile(const QString &path, qint64 bytes);

// Copies `source` to `path` (a real file to serve, such as a model); returns
// the copy's SHA-256, or an empty array when either side failed.
QByteArray copyServedFile(const QString &source, const QString &path);
