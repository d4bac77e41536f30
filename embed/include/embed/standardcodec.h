#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace Embed
{
    // Result of a decode: either a value or the reason the bytes were refused.
    struct DecodeResult
    {
        bool ok = false;
        QVariant value;
        QString error;
    };

    // The standard binary message codec: one tag byte per value, little-endian
    // payloads, doubles and typed lists aligned to their element size relative
    // to the start of the whole message.
    //
    // Encodable values and their QVariant types (both directions, exact):
    //   null           QVariant() or std::nullptr_t
    //   bool           bool
    //   int32          int
    //   int64          qlonglong (also uint, which does not fit an int32 in general)
    //   float64        double (float is widened)
    //   string         QString (UTF-8 on the wire)
    //   byte list      QByteArray
    //   int32 list     QList<qint32>
    //   int64 list     QList<qint64>
    //   float64 list   QList<double>
    //   list           QVariantList (QStringList encodes as a list of strings)
    //   map            QVariantMap (QVariantHash encodes too); keys are strings
    //
    // Integers keep their width: an int32 never comes back as an int64 or a
    // bool, which lets receivers check argument types strictly.
    //
    // Decoding checks every length against the bytes that remain and limits
    // nesting, so malformed input is refused and never read out of bounds.
    // Each decoded value costs a QVariant (32 bytes) however few bytes it took
    // on the wire, so a message is also capped in size and in its number of
    // values: a small message cannot make the receiver allocate many times
    // its own size. The writer keeps to the same caps.
    class StandardCodec
    {
    public:
        enum Tag : quint8
        {
            TagNull = 0,
            TagTrue = 1,
            TagFalse = 2,
            TagInt32 = 3,
            TagInt64 = 4,
            TagFloat64 = 6,
            TagString = 7,
            TagUint8List = 8,
            TagInt32List = 9,
            TagInt64List = 10,
            TagFloat64List = 11,
            TagList = 12,
            TagMap = 13,
        };

        static constexpr int MaxNesting = 64;
        // Largest whole message either side writes or reads.
        static constexpr qsizetype MaxMessageBytes = qsizetype(32) << 20;
        // Most values in one message, the outer value and every list item,
        // map key and map value counted (typed lists count as one value).
        static constexpr qsizetype MaxValues = qsizetype(1) << 20;
        // The size field holds at most 32 bits.
        static constexpr quint64 MaxSizeField = 0xFFFFFFFFu;

        // Appends a size field; false (nothing written) above MaxSizeField.
        static bool writeSize(QByteArray &out, quint64 size);

        // Appends one value to out; false (out partly written) for a type the
        // codec cannot carry.
        static bool writeValue(QByteArray &out, const QVariant &value);

        // Reads one value starting at pos (advanced past it). Alignment is
        // computed from the start of data, so pass the whole message.
        static DecodeResult readValue(const QByteArray &data, qsizetype &pos);

        // Whole-message helpers: exactly one value, nothing after it, within
        // MaxMessageBytes and MaxValues.
        static bool encode(const QVariant &value, QByteArray &out);
        static DecodeResult decode(const QByteArray &data);
    };
}
