#pragma once

#include <QByteArray>
#include <QtEndian>

// The fixed start of a GGUF file (version 3, one tensor, no keys): enough for
// the header check, so a sparse fixture after it counts as a model file.
inline QByteArray ggufHeaderBytes()
{
    QByteArray bytes("GGUF");
    char word[8];
    qToLittleEndian<quint32>(3, word);
    bytes.append(word, 4);
    qToLittleEndian<quint64>(1, word);
    bytes.append(word, 8);
    qToLittleEndian<quint64>(0, word);
    bytes.append(word, 8);
    return bytes;
}
