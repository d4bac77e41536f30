#pragma once

#include <QByteArray>
#include <QString>

// Replaces the whole content of `path` through a temporary file beside it and
// a rename, flushed to disk first: an interrupted or failed write leaves the
// previous file as it was. The new file is this account's only (0600). A link
// standing at `path` is replaced, never written through. Missing folders are
// made private (0700). False on any failure.
bool writeFileAtomically(const QString &path, const QByteArray &bytes);
