/*
 * Turns QVariant values into tagged little-endian bytes and back. Writing recurses through
 * writeValueAt, which appends to the caller's buffer; reading runs a Reader over the message,
 * which keeps the position, the count of values and the first error. Both sides measure padding
 * from the start of the buffer, so a value has to be read at the offset where it was written. The
 * single-value calls let a caller put several values in one message, while encode and decode
 * handle a message that holds exactly one.
 */
#include "embed/standardcodec.h"

#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include <QList>
#include <QMetaType>
#include <QStringList>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

namespace
{
    using Embed::DecodeResult;
    using Embed::StandardCodec;

    // -- writing -------------------------------------------------------------

    template <typename T>
    void appendLittleEndian(QByteArray &out, T value)
    {
        // The memcpy below is only defined for trivially copyable types.
        static_assert(std::is_trivially_copyable_v<T>);
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        // A big-endian host reverses the bytes, so 300 as a quint16 leaves as 0x2C 0x01 on either
        // kind of machine.
        if constexpr (std::endian::native == std::endian::big)
        {
            for (size_t i = 0; i < sizeof(T) / 2; ++i)
                std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
        }
        out.append(reinterpret_cast<const char *>(bytes), sizeof(T));
    }

    // Adds zeros until the buffer's length is a multiple of alignment. With 10 bytes written and
    // an alignment of 8, mod is 2 and six zeros follow; at 16 bytes nothing is added. Whatever
    // stands ahead of the value in the buffer, such as an envelope byte, counts as well.
    void writeAlignment(QByteArray &out, qsizetype alignment)
    {
        const qsizetype mod = out.size() % alignment;
        if (mod != 0)
            out.append(alignment - mod, '\0');
    }

    bool writeSize(QByteArray &out, qsizetype size)
    {
        return StandardCodec::writeSize(out, static_cast<quint64>(size));
    }

    // The items follow the count as raw numbers without tags, aligned to their own width. Two
    // qint32 items in an empty buffer take 12 bytes: tag, count, two zeros and eight bytes of
    // data. An empty list is padded too, because readTypedList skips the padding whatever the
    // count is.
    template <typename T>
    bool writeTypedList(QByteArray &out, StandardCodec::Tag tag, const QList<T> &list)
    {
        out.append(static_cast<char>(tag));
        if (!writeSize(out, list.size()))
            return false;
        writeAlignment(out, sizeof(T));
        for (const T &item : list)
            appendLittleEndian(out, item);
        return true;
    }

    // Declared ahead because writeMap and writeValueAt call each other.
    bool writeValueAt(QByteArray &out, const QVariant &value, int depth);

    // Keys and values are written in turn as full tagged values, one level deeper than the map. A
    // QVariantMap goes out in key order but a QVariantHash in its iteration order, so two equal
    // hashes need not give the same bytes.
    template <typename Map>
    bool writeMap(QByteArray &out, const Map &map, int depth)
    {
        out.append(static_cast<char>(StandardCodec::TagMap));
        if (!writeSize(out, map.size()))
            return false;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
        {
            if (!writeValueAt(out, it.key(), depth + 1) || !writeValueAt(out, it.value(), depth + 1))
                return false;
        }
        return true;
    }

    // Chooses the wire form by the QVariant's stored type and calls itself for the items of
    // containers. The form is not always the same type on return: a Float comes back as a Double,
    // and an unsigned integer as a LongLong.
    bool writeValueAt(QByteArray &out, const QVariant &value, int depth)
    {
        // Bounds the recursion. Reader::readValue counts depth the same way against the same
        // limit, so nesting that passes here is not refused there.
        if (depth > StandardCodec::MaxNesting)
            return false;

        const int type = value.typeId();
        // Both cases come back from the reader as an invalid QVariant.
        if (!value.isValid() || type == QMetaType::Nullptr)
        {
            out.append(static_cast<char>(StandardCodec::TagNull));
            return true;
        }
        switch (type)
        {
        case QMetaType::Bool:
            out.append(static_cast<char>(value.toBool() ? StandardCodec::TagTrue : StandardCodec::TagFalse));
            return true;
        case QMetaType::Int:
            out.append(static_cast<char>(StandardCodec::TagInt32));
            appendLittleEndian(out, static_cast<qint32>(value.toInt()));
            return true;
        // An unsigned int can exceed the qint32 range, so it is widened: 4294967295 keeps its
        // value in 64 bits.
        case QMetaType::UInt:
        case QMetaType::LongLong:
            out.append(static_cast<char>(StandardCodec::TagInt64));
            appendLittleEndian(out, static_cast<qint64>(value.toLongLong()));
            return true;
        case QMetaType::ULongLong:
        {
            const qulonglong v = value.toULongLong();
            // The wire field is signed, and the cast would turn anything above 2^63 - 1 negative,
            // so such a value is refused.
            if (v > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
                return false;
            out.append(static_cast<char>(StandardCodec::TagInt64));
            appendLittleEndian(out, static_cast<qint64>(v));
            return true;
        }
        case QMetaType::Double:
        case QMetaType::Float:
            out.append(static_cast<char>(StandardCodec::TagFloat64));
            // The padding stands between tag and data: with the tag at offset 0, seven zeros
            // follow and the double starts at offset 8.
            writeAlignment(out, 8);
            appendLittleEndian(out, value.toDouble());
            return true;
        case QMetaType::QString:
        {
            // The length prefix counts UTF-8 bytes, not characters, so the text is converted
            // before its size is written.
            const QByteArray utf8 = value.toString().toUtf8();
            out.append(static_cast<char>(StandardCodec::TagString));
            if (!writeSize(out, utf8.size()))
                return false;
            out.append(utf8);
            return true;
        }
        case QMetaType::QByteArray:
        {
            const QByteArray bytes = value.toByteArray();
            out.append(static_cast<char>(StandardCodec::TagUint8List));
            if (!writeSize(out, bytes.size()))
                return false;
            out.append(bytes);
            return true;
        }
        // Shares the plain list form, so it is read back as a QVariantList of strings.
        case QMetaType::QStringList:
        {
            const QStringList list = value.toStringList();
            out.append(static_cast<char>(StandardCodec::TagList));
            if (!writeSize(out, list.size()))
                return false;
            for (const QString &item : list)
            {
                if (!writeValueAt(out, item, depth + 1))
                    return false;
            }
            return true;
        }
        case QMetaType::QVariantList:
        {
            const QVariantList list = value.toList();
            out.append(static_cast<char>(StandardCodec::TagList));
            if (!writeSize(out, list.size()))
                return false;
            for (const QVariant &item : list)
            {
                if (!writeValueAt(out, item, depth + 1))
                    return false;
            }
            return true;
        }
        case QMetaType::QVariantMap:
            return writeMap(out, value.toMap(), depth);
        case QMetaType::QVariantHash:
            return writeMap(out, value.toHash(), depth);
        default:
            break;
        }

        // The ids of these list types are assigned at run time and cannot be case labels, so the
        // metatypes are compared instead. Any type that matches none of them makes the whole write
        // fail.
        if (value.metaType() == QMetaType::fromType<QList<qint32>>())
        {
            return writeTypedList(out, StandardCodec::TagInt32List, value.value<QList<qint32>>());
        }
        if (value.metaType() == QMetaType::fromType<QList<qint64>>())
        {
            return writeTypedList(out, StandardCodec::TagInt64List, value.value<QList<qint64>>());
        }
        if (value.metaType() == QMetaType::fromType<QList<double>>())
        {
            return writeTypedList(out, StandardCodec::TagFloat64List, value.value<QList<double>>());
        }
        return false;
    }

    // -- reading -------------------------------------------------------------

    class Reader
    {
    public:
        // Keeps a reference to data, so the bytes have to outlive the reader. A start position
        // past zero is normal, for instance for arguments that follow a method name, and padding
        // is still measured from byte 0.
        Reader(const QByteArray &data, qsizetype pos)
            : m_data(data)
            , m_pos(pos)
        {
        }

        qsizetype pos() const { return m_pos; }
        qsizetype remaining() const { return m_data.size() - m_pos; }
        const QString &error() const { return m_error; }

        // Counts one more value against the message's budget, or `count` more
        // announced by a list or map before anything is allocated for them.
        bool takeValues(qsizetype count)
        {
            // Compared by subtraction, so that adding a large count cannot overflow; m_values
            // never passes MaxValues, so the difference is not negative. Strings, byte lists and
            // typed number lists count as one value whatever their length.
            if (count > StandardCodec::MaxValues - m_values)
                return fail(QStringLiteral("too many values in one message"));
            m_values += count;
            return true;
        }

        // Returns false so that a caller can fail and return in one statement. The first reason is
        // kept, with the position at that moment, and later calls do not overwrite it.
        bool fail(const QString &why)
        {
            if (m_error.isEmpty())
                m_error = why + QStringLiteral(" at byte ") + QString::number(m_pos);
            return false;
        }

        bool readByte(quint8 &out)
        {
            if (remaining() < 1)
                return fail(QStringLiteral("message ends early"));
            out = static_cast<quint8>(m_data[m_pos++]);
            return true;
        }

        // The counterpart of appendLittleEndian. It fails without moving m_pos when too few bytes
        // are left, and it copies through a byte array because m_pos need not be aligned for T.
        template <typename T>
        bool readLittleEndian(T &out)
        {
            if (remaining() < static_cast<qsizetype>(sizeof(T)))
                return fail(QStringLiteral("message ends early"));
            unsigned char bytes[sizeof(T)];
            std::memcpy(bytes, m_data.constData() + m_pos, sizeof(T));
            if constexpr (std::endian::native == std::endian::big)
            {
                for (size_t i = 0; i < sizeof(T) / 2; ++i)
                    std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
            }
            std::memcpy(&out, bytes, sizeof(T));
            m_pos += sizeof(T);
            return true;
        }

        // Undoes StandardCodec::writeSize: 200 is a single byte, 300 is 254 0x2C 0x01, and 70000
        // is 255 0x70 0x11 0x01 0x00. A small size in a longer form is accepted too. The result is
        // only what the message claims, so callers check it against remaining() before they use
        // it.
        bool readSize(qsizetype &size)
        {
            quint8 first = 0;
            if (!readByte(first))
                return false;
            if (first < 254)
            {
                size = first;
                return true;
            }
            if (first == 254)
            {
                quint16 v = 0;
                if (!readLittleEndian(v))
                    return false;
                size = v;
                return true;
            }
            quint32 v = 0;
            if (!readLittleEndian(v))
                return false;
            size = static_cast<qsizetype>(v);
            return true;
        }

        // Skips the bytes that writeAlignment added, whatever their values: from position 10 with
        // an alignment of 8 it moves on to 16.
        bool readAlignment(qsizetype alignment)
        {
            const qsizetype mod = m_pos % alignment;
            if (mod == 0)
                return true;
            if (remaining() < alignment - mod)
                return fail(QStringLiteral("message ends inside padding"));
            m_pos += alignment - mod;
            return true;
        }

        bool readBytes(qsizetype count, QByteArray &out)
        {
            // QByteArray::mid would quietly return fewer bytes for a count past the end, so the
            // length is checked first.
            if (count < 0 || count > remaining())
                return fail(QStringLiteral("length exceeds the message"));
            out = m_data.mid(m_pos, count);
            m_pos += count;
            return true;
        }

        template <typename T>
        bool readTypedList(QVariant &out)
        {
            qsizetype count = 0;
            if (!readSize(count) || !readAlignment(sizeof(T)))
                return false;
            // Dividing the bytes left avoids an overflow from multiplying count, and it bounds the
            // reserve below by the real message: 20 bytes left allow at most five qint32 items.
            // After this check the reads in the loop cannot run short, so their results are not
            // tested.
            if (count > remaining() / static_cast<qsizetype>(sizeof(T)))
                return fail(QStringLiteral("length exceeds the message"));
            QList<T> list;
            list.reserve(count);
            for (qsizetype i = 0; i < count; ++i)
            {
                T item{};
                readLittleEndian(item);
                list.append(item);
            }
            out = QVariant::fromValue(list);
            return true;
        }

        // Reads a tag and then its payload, calling itself for the items of lists and maps. out is
        // assigned only on success, and each failure has left its reason in m_error, which
        // StandardCodec::readValue passes on.
        bool readValue(QVariant &out, int depth)
        {
            if (depth > StandardCodec::MaxNesting)
                return fail(QStringLiteral("values nested too deeply"));
            // The outer value; the items of lists and maps are taken when
            // their count is read.
            if (depth == 0 && !takeValues(1))
                return false;
            quint8 tag = 0;
            if (!readByte(tag))
                return false;
            switch (tag)
            {
            case StandardCodec::TagNull:
                out = QVariant();
                return true;
            case StandardCodec::TagTrue:
                out = QVariant(true);
                return true;
            case StandardCodec::TagFalse:
                out = QVariant(false);
                return true;
            case StandardCodec::TagInt32:
            {
                qint32 v = 0;
                if (!readLittleEndian(v))
                    return false;
                out = QVariant(static_cast<int>(v));
                return true;
            }
            case StandardCodec::TagInt64:
            {
                qint64 v = 0;
                if (!readLittleEndian(v))
                    return false;
                out = QVariant(static_cast<qlonglong>(v));
                return true;
            }
            case StandardCodec::TagFloat64:
            {
                double v = 0;
                // The padding comes after the tag, so it is skipped from the position behind it,
                // as it was written.
                if (!readAlignment(8) || !readLittleEndian(v))
                    return false;
                out = QVariant(v);
                return true;
            }
            case StandardCodec::TagString:
            {
                qsizetype size = 0;
                QByteArray utf8;
                if (!readSize(size) || !readBytes(size, utf8))
                    return false;
                out = QVariant(QString::fromUtf8(utf8));
                return true;
            }
            case StandardCodec::TagUint8List:
            {
                qsizetype size = 0;
                QByteArray bytes;
                if (!readSize(size) || !readBytes(size, bytes))
                    return false;
                out = QVariant(bytes);
                return true;
            }
            case StandardCodec::TagInt32List:
                return readTypedList<qint32>(out);
            case StandardCodec::TagInt64List:
                return readTypedList<qint64>(out);
            case StandardCodec::TagFloat64List:
                return readTypedList<double>(out);
            case StandardCodec::TagList:
            {
                qsizetype count = 0;
                if (!readSize(count))
                    return false;
                // Every value takes at least one byte, so a larger count is a lie.
                if (count > remaining())
                    return fail(QStringLiteral("length exceeds the message"));
                // A list of 1 and the list 2, 3 takes five values in all: one for the outer list,
                // two for its items and two for the inner items.
                if (!takeValues(count))
                    return false;
                QVariantList list;
                list.reserve(count);
                for (qsizetype i = 0; i < count; ++i)
                {
                    QVariant item;
                    if (!readValue(item, depth + 1))
                        return false;
                    list.append(item);
                }
                out = QVariant(list);
                return true;
            }
            case StandardCodec::TagMap:
            {
                qsizetype count = 0;
                if (!readSize(count))
                    return false;
                // A pair takes at least two bytes, one tag each for key and value, so 9 bytes left
                // allow at most 4 pairs. This also keeps count * 2 below within the message's
                // size.
                if (count > remaining() / 2)
                    return fail(QStringLiteral("length exceeds the message"));
                if (!takeValues(count * 2))
                    return false;
                QVariantMap map;
                for (qsizetype i = 0; i < count; ++i)
                {
                    QVariant key;
                    QVariant item;
                    if (!readValue(key, depth + 1))
                        return false;
                    // QVariantMap has string keys only. Converting other types could merge two
                    // keys, such as the number 1 and the text "1", so they fail instead.
                    if (key.typeId() != QMetaType::QString)
                        return fail(QStringLiteral("map key is not a string"));
                    if (!readValue(item, depth + 1))
                        return false;
                    // insert replaces an earlier entry, so the last pair wins when a key is
                    // repeated.
                    map.insert(key.toString(), item);
                }
                out = QVariant(map);
                return true;
            }
            default:
                // Steps back so that the error names the position of the tag itself, not of the
                // byte after it.
                --m_pos;
                return fail(QStringLiteral("unknown value tag ") + QString::number(tag));
            }
        }

    private:
        const QByteArray &m_data;
        qsizetype m_pos;
        QString m_error;
        qsizetype m_values = 0;
    };
}

namespace Embed
{
    // Sizes below 254 take one byte; 254 announces a 16-bit and 255 a 32-bit size.
    bool StandardCodec::writeSize(QByteArray &out, quint64 size)
    {
        // Checked before anything is appended; the quint32 cast in the widest form depends on this
        // limit.
        if (size > MaxSizeField)
            return false;
        // 253 is the largest one-byte size. A size of 254 would look like the marker, so it is
        // written as 254 0xFE 0x00.
        if (size < 254)
        {
            out.append(static_cast<char>(size));
        }
        else if (size <= 0xFFFF)
        {
            out.append(static_cast<char>(254));
            appendLittleEndian(out, static_cast<quint16>(size));
        }
        else
        {
            out.append(static_cast<char>(255));
            appendLittleEndian(out, static_cast<quint32>(size));
        }
        return true;
    }

    // Appends behind whatever out already holds, so values can be written one after another. On
    // false, part of a value may be left at the end, and the caller has to discard the buffer. The
    // total size is not checked here; encode and the method codec do that.
    bool StandardCodec::writeValue(QByteArray &out, const QVariant &value)
    {
        return writeValueAt(out, value, 0);
    }

    // Reads one value at pos and moves pos behind it, so repeated calls walk through a message. On
    // failure pos stays where it was and the value is cleared, so no half-read container gets out.
    // Each call uses a new Reader and so starts a new count of values.
    DecodeResult StandardCodec::readValue(const QByteArray &data, qsizetype &pos)
    {
        if (data.size() > MaxMessageBytes)
            return {false, QVariant(), QStringLiteral("message of %1 bytes is larger than %2").arg(data.size()).arg(MaxMessageBytes)};
        Reader reader(data, pos);
        DecodeResult result;
        result.ok = reader.readValue(result.value, 0);
        if (!result.ok)
        {
            result.value = QVariant();
            result.error = reader.error();
            return result;
        }
        pos = reader.pos();
        return result;
    }

    bool StandardCodec::encode(const QVariant &value, QByteArray &out)
    {
        // Starting from an empty buffer also makes the padding count from the value's own tag, as
        // decode expects.
        out.clear();
        if (writeValue(out, value) && out.size() <= MaxMessageBytes)
            return true;
        // A refused value may have been written in part, so the caller gets either a whole message
        // or an empty buffer.
        out.clear();
        return false;
    }

    DecodeResult StandardCodec::decode(const QByteArray &data)
    {
        qsizetype pos = 0;
        DecodeResult result = readValue(data, pos);
        // One value has to use up the whole message; pos is then the offset of the first byte left
        // over.
        if (result.ok && pos != data.size())
            return {false, QVariant(), QStringLiteral("trailing bytes after the value at byte ") + QString::number(pos)};
        return result;
    }
}
