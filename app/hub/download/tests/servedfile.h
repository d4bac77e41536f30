#pragma once

#include <QByteArray>
#include <QString>

// Writes `bytes` of reproducible noise (it neither compresses nor repeats
// within a range a resume could land on) to `path`; returns the file's
// SHA-256, or an empty array when the write failed.
QByteArray writeServedFile(const QString &path, qint64 bytes);
