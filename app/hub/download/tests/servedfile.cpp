/*
 * Makes the files a test serves, generated or copied, and hashes the bytes as they go out or as
 * they stand in the copy, giving the digest in hex.
 */
#include "servedfile.h"

#include <cstring>

#include <QCryptographicHash>
#include <QFile>

QByteArray writeServedFile(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(4 << 20, Qt::Uninitialized);
    quint64 x = 88172645463325252ull;
    for (qint64 written = 0; written < bytes; written += block.size())
    {
        for (qsizetype i = 0; i + 8 <= block.size(); i += 8)
        {
            // One xorshift step; the state must start nonzero, since zero would stay zero and fill
            // the file with zeros.
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(block.data() + i, &x, 8);
        }
        // The last piece is cut to what is left: 5 MiB takes one whole 4 MiB block and 1 MiB of
        // the next.
        const QByteArrayView piece(block.constData(), qMin<qint64>(block.size(), bytes - written));
        if (file.write(piece.data(), piece.size()) != piece.size())
            return {};
        hash.addData(piece);
    }
    return hash.result().toHex();
}

QByteArray copyServedFile(const QString &source, const QString &path)
{
    // QFile::copy does not overwrite, so an old file at `path` has to go first.
    QFile::remove(path);
    if (!QFile::copy(source, path))
        return {};
    QFile copy(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!copy.open(QIODevice::ReadOnly) || !hash.addData(&copy))
        return {};
    return hash.result().toHex();
}
