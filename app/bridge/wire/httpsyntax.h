#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>

// The pieces of HTTP/1.1 message syntax (RFC 9110, RFC 9112) that the
// connection gate checks, byte by byte.
namespace HttpSyntax
{
    // tchar: the characters of a method or a field name.
    bool isTokenChar(char c);
    bool isToken(QByteArrayView text);

    // A field value: visible characters, blanks and bytes above 0x7F; no
    // control character but the tab.
    bool isFieldValue(QByteArrayView text);

    // Without blanks and tabs at either end.
    QByteArrayView trimmedBlanks(QByteArrayView text);

    // One field line: the name (lower-cased) and the value without the blanks
    // around it.
    struct Field
    {
        QByteArray name;
        QByteArray value;
    };
    // Nothing for a line that is not `token ":" value`: a blank before the
    // colon, a control character in the value.
    std::optional<Field> parseField(QByteArrayView line);

    // Reads one line ending in LF from `buffer` at `pos` and moves `pos` past
    // it. `scanned` keeps how many bytes after `pos` an unfinished line has
    // been searched already, so bytes that trickle in are looked at once. The
    // line comes without its LF and without one CR before it; nothing while no
    // LF is in. `bareCr` is set when a CR stands anywhere else in the line.
    std::optional<QByteArrayView> takeLine(QByteArrayView buffer, qsizetype &pos, qsizetype &scanned, bool &bareCr);
}
