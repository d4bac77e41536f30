#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Replaces the whole content of `path` through a temporary file beside it and
// a rename, flushed to disk first: an interrupted or failed write leaves the
// previous file as it was. The new file is this account's only (0600). A link
// standing at `path` is replaced, never written through. Missing folders are
// made private (0700). False on any failure, with its cause in `error` when
// one is given.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// The temporary files a write of `path` leaves when the process is killed
// half-way: "<path>.tmp-" and six letters or digits, plain files of this
// account whose writer is gone (a write holds a lock on its file until it
// ends, so another process's write in flight is never touched, whatever its
// age). Removes them and gives back their paths; links, folders and anything
// not matching the pattern exactly are left alone.
QStringList removeStaleTemporaries(const QString &path);
