/*
 * Turns lists of texts into one separator-joined UTF-8 string and copies such bytes into a buffer
 * one byte larger, for the engine to read.
 */
#include "engineitems.h"

#include <cstring>

namespace
{
    constexpr char ItemSeparator = '\x1f';
}

QString EngineItems::cleaned(QString item)
{
    return item.replace(QChar(u'\0'), u' ').replace(QChar(ItemSeparator), u' ');
}

QByteArray EngineItems::joined(const QStringList &items)
{
    QByteArray out;
    for (qsizetype i = 0; i < items.size(); ++i)
    {
        // The separator goes before each item but the first, so an empty item keeps its place:
        // "a", "", "b" become a, two separators, b.
        if (i > 0)
            out.append(ItemSeparator);
        out.append(cleaned(items[i]).toUtf8());
    }
    return out;
}

NativeBuffer EngineItems::nativeBytes(const NativeHeap &heap, const QByteArray &bytes)
{
    NativeBuffer buffer = heap.allocate(std::size_t(bytes.size()) + 1);
    std::memcpy(buffer.chars(), bytes.constData(), std::size_t(bytes.size()));
    return buffer;
}
