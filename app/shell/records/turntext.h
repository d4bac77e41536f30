#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// A turn's text as UTF-8: a long transcript of ordinary text takes half the
// memory it would as UTF-16. Readers convert where they show or send it
// (a bubble keeps its own copy while it is near view); copies share the bytes.
//
// Setting from a QString encodes as the session file always has (an unpaired
// surrogate is dropped); toString() gives back exactly what was set otherwise,
// a leading U+FEFF included.
class TurnText
{
public:
    TurnText() = default;
    // Implicit: assigning a QString to a turn's text stores it.
    TurnText(const QString &text); // NOLINT(google-explicit-constructor)

    // Bytes already checked to be UTF-8 (the JSON parser refuses others).
    static TurnText fromUtf8(QByteArray bytes);

    QString toString() const;
    const QByteArray &utf8() const { return m_bytes; }

    bool isEmpty() const { return m_bytes.isEmpty(); }
    // What toString().trimmed().isEmpty() says, mostly without converting.
    bool isBlank() const;
    // What toString().size() and .count(u'\n') say, counted once where the
    // text is stored (off the UI thread for a restored transcript).
    qsizetype utf16Size() const { return m_utf16Size; }
    qsizetype lineBreaks() const { return m_lineBreaks; }

    // Shared texts compare at once.
    friend bool operator==(const TurnText &a, const TurnText &b);
    friend bool operator==(const TurnText &a, const QString &b);

private:
    void count();

    QByteArray m_bytes;
    qsizetype m_utf16Size = 0;
    qsizetype m_lineBreaks = 0;
};
