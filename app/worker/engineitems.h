#pragma once

#include <QByteArray>
#include <QStringList>

#include "nativeheap.h"

// The engine takes a chat as two C strings of items split by U+001F. A NUL
// inside an item would end the string there (that item and every later one
// lost) and a U+001F would split it, so both become spaces.
namespace EngineItems
{
    QString cleaned(QString item);
    // The cleaned items joined by U+001F, as UTF-8.
    QByteArray joined(const QStringList &items);
    // The bytes followed by one 0 byte, on the engine's heap.
    NativeBuffer nativeBytes(const NativeHeap &heap, const QByteArray &bytes);
}
