#pragma once

#include <span>

#include <QByteArray>
#include <QString>
#include <QtTypes>

namespace Embed
{
    // The string scramble shared by the host and the UI module, so that names
    // crossing the device channel come out the same on both sides.
    //
    // Byte i of the result is stored[i] XOR table[i mod 72] XOR (i >> 2)
    // XOR (37 i + 91), low 8 bits. XOR makes it its own inverse: scrambling
    // a clear text gives its stored list. This hides texts from a casual look
    // at the binary; it protects nothing.
    QByteArray unscrambleBytes(std::span<const quint8> stored);

    // The same, decoded as UTF-8 (malformed sequences become U+FFFD).
    QString unscramble(std::span<const quint8> stored);
}
