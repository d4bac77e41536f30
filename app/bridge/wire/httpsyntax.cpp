/*
 * Stateless checks and cutters for HTTP lines, working on views of the caller's buffer. takeLine()
 * cuts a line out, and parseField() splits one into name and value with the help of the token,
 * value and trimming functions.
 */
#include "httpsyntax.h"

#include <cstring>

bool HttpSyntax::isTokenChar(const char c)
{
    if (((c >= '0') && (c <= '9')) || ((c >= 'a') && (c <= 'z')) || ((c >= 'A') && (c <= 'Z')))
        return true;
    // strchr() also matches the terminating null of its string, so a null byte has to be ruled out
    // first.
    return (c != '\0') && (std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool HttpSyntax::isToken(const QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text)
    {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

bool HttpSyntax::isFieldValue(const QByteArrayView text)
{
    for (const char c : text)
    {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test for control
        // characters.
        const auto byte = static_cast<unsigned char>(c);
        if (((byte < 0x20) && (byte != '\t')) || (byte == 0x7F))
            return false;
    }
    return true;
}

QByteArrayView HttpSyntax::trimmedBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && ((text.front() == ' ') || (text.front() == '\t')))
        text = text.sliced(1);
    while (!text.isEmpty() && ((text.back() == ' ') || (text.back() == '\t')))
        text = text.chopped(1);
    return text;
}

std::optional<HttpSyntax::Field> HttpSyntax::parseField(const QByteArrayView line)
{
    const qsizetype colon = line.indexOf(':');
    // Covers both no colon (-1) and an empty name (0).
    if (colon <= 0)
        return std::nullopt;
    const QByteArrayView name = line.first(colon);
    const QByteArrayView value = trimmedBlanks(line.sliced(colon + 1));
    if (!isToken(name) || !isFieldValue(value))
        return std::nullopt;
    return Field {name.toByteArray().toLower(), value.toByteArray()};
}

std::optional<QByteArrayView> HttpSyntax::takeLine(const QByteArrayView buffer, qsizetype &pos, qsizetype &scanned,
                                                   bool &bareCr)
{
    const qsizetype end = buffer.indexOf('\n', pos + scanned);
    if (end < 0)
    {
        scanned = buffer.size() - pos;
        return std::nullopt;
    }
    // For "ab\r\n" at pos 0, end is 3, the length 2 and the new pos 4. The test of end against pos
    // keeps an empty line from looking at the byte before it.
    const qsizetype length = (((end > pos) && (buffer.at(end - 1) == '\r')) ? end - 1 : end) - pos;
    // A view into the buffer, valid only until the buffer changes.
    const QByteArrayView line = buffer.sliced(pos, length);
    pos = end + 1;
    scanned = 0;
    bareCr = line.contains('\r');
    return line;
}
