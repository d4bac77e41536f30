#include "embed/scramble.h"

#include "scrambletable.h"

namespace Embed
{
    QByteArray unscrambleBytes(std::span<const quint8> stored)
    {
        QByteArray out(static_cast<qsizetype>(stored.size()), Qt::Uninitialized);
        for (size_t i = 0; i < stored.size(); ++i)
        {
            const unsigned position = static_cast<unsigned>(i);
            // The position terms keep equal letters at different positions
            // from giving equal stored bytes, also once the table wraps.
            const unsigned mixed = stored[i] ^ ScrambleTable[position % ScrambleTableSize]
                ^ ((position >> 2) ^ (37u * position + 91u));
            out[static_cast<qsizetype>(i)] = static_cast<char>(mixed & 0xFFu);
        }
        return out;
    }

    QString unscramble(std::span<const quint8> stored)
    {
        return QString::fromUtf8(unscrambleBytes(stored));
    }
}
