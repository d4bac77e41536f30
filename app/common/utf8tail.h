#pragma once

#include <QByteArray>

// Text that grows while it is read (an engine's answer, a file it appends to)
// may end inside a UTF-8 sequence that the next read holds whole.

// Bytes at the end that start a multi-byte sequence not yet held whole; 0
// when the end is complete (or not UTF-8 at all).
qsizetype utf8IncompleteTail(const QByteArray &bytes);

// bytes without that tail.
inline QByteArray utf8WholeCharacters(const QByteArray &bytes)
{
    return bytes.left(bytes.size() - utf8IncompleteTail(bytes));
}
