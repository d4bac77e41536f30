/*
 * Wraps the shared G72 routine for Qt callers, giving either the raw bytes, zero bytes included,
 * or the text they spell in UTF-8.
 */
#include "embed/scramble.h"

#include "g72scramble.h"

namespace Embed
{
    QByteArray unscrambleBytes(std::span<const quint8> stored)
    {
        const std::string clear = G72::unscrambleBytes(stored);
        return QByteArray(clear.data(), static_cast<qsizetype>(clear.size()));
    }

    QString unscramble(std::span<const quint8> stored)
    {
        return QString::fromUtf8(unscrambleBytes(stored));
    }
}
