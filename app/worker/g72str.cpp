/*
 * Unscrambles a byte list and decodes it as UTF-8 by explicit length, so a zero byte inside does
 * not end the text.
 */
#include "g72str.h"

#include "g72scramble.h"

QString g72Str(const std::span<const std::uint8_t> stored)
{
    const std::string bytes = G72::unscrambleBytes(stored);
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
