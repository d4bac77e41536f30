#include "shell/records/turntext.h"

#include <QAnyStringView>
#include <QStringDecoder>

namespace
{
    constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

    bool isContinuationByte(char c)
    {
        return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
    }

    // A four-byte sequence is a surrogate pair in UTF-16.
    bool startsFourBytes(char c)
    {
        return static_cast<unsigned char>(c) >= 0xF0;
    }

    bool isAsciiSpace(char c)
    {
        // The ASCII characters QChar::isSpace() accepts.
        return c == ' ' || (c >= '\t' && c <= '\r');
    }
}

TurnText::TurnText(const QString &text)
    : m_bytes(text.toUtf8())
{
    // The encoder reserves three bytes per character; a long transcript
    // must not keep that reserve.
    m_bytes.squeeze();
    count();
}

TurnText TurnText::fromUtf8(QByteArray bytes)
{
    TurnText text;
    text.m_bytes = std::move(bytes);
    text.count();
    return text;
}

QString TurnText::toString() const
{
    // QString::fromUtf8() drops a leading byte order mark; a text that starts
    // with one keeps it here, so what was set comes back whole.
    if (m_bytes.startsWith(kByteOrderMark))
        return QStringDecoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom)(m_bytes);
    return QString::fromUtf8(m_bytes);
}

bool TurnText::isBlank() const
{
    bool asciiOnly = true;
    for (const char c : m_bytes)
    {
        if (c >= 0 && !isAsciiSpace(c))
            return false; // a visible ASCII character
        asciiOnly = asciiOnly && c >= 0;
    }
    // Other Unicode spaces count as blank too: only the conversion knows them.
    return asciiOnly || toString().trimmed().isEmpty();
}

void TurnText::count()
{
    // Without branches, so the loop over a long text vectorises.
    qsizetype units = 0;
    qsizetype breaks = 0;
    for (const char c : std::as_const(m_bytes))
    {
        units += qsizetype(!isContinuationByte(c)) + qsizetype(startsFourBytes(c));
        breaks += qsizetype(c == '\n');
    }
    m_utf16Size = units;
    m_lineBreaks = breaks;
}

bool operator==(const TurnText &a, const TurnText &b)
{
    if (a.m_bytes.size() != b.m_bytes.size())
        return false;
    return a.m_bytes.constData() == b.m_bytes.constData() || a.m_bytes == b.m_bytes;
}

bool operator==(const TurnText &a, const QString &b)
{
    return QAnyStringView::equal(QUtf8StringView(a.m_bytes), QStringView(b));
}
