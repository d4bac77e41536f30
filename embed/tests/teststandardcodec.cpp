/*
 * Pins the byte format of the value codec and of the method envelopes built on it, and checks that
 * bad input is refused. Table-driven tests take their rows from the matching _data functions:
 * golden vectors are checked in both directions, malformed messages must fail with an error text.
 * The remaining tests probe the limits on size, value count and nesting, then cut and flip a valid
 * message at each position. Expected bytes are written as hex, so a change to the format shows up
 * as a changed row.
 */
#include <QPoint>
#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>

#include "embed/standardcodec.h"
#include "embed/standardmethodcodec.h"

using Embed::StandardCodec;
using Embed::StandardMethodCodec;

namespace
{
    // Spaces are dropped, so vectors can be grouped by field: tag, size, padding, payload.
    QByteArray hex(const char *text)
    {
        return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
    }

    // Builds a long message from a tag, size bytes and a repeated fill. The size bytes are taken
    // as given and not derived from the count, so each row states its expected encoding itself.
    QByteArray sized(char tag, const QByteArray &sizeBytes, qsizetype count, char fill)
    {
        return QByteArray(1, tag) + sizeBytes + QByteArray(count, fill);
    }
}

class TestStandardCodec final : public QObject
{
    Q_OBJECT

private slots:
    // Each value is a tag byte followed by its payload, with numbers in little-endian order. The
    // integer's type decides its width, not its magnitude: a qlonglong of 1 still takes eight
    // bytes.
    void goldenVectors_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("bytes");

        QTest::newRow("null") << QVariant() << hex("00");
        QTest::newRow("true") << QVariant(true) << hex("01");
        QTest::newRow("false") << QVariant(false) << hex("02");
        QTest::newRow("int32 1") << QVariant(1) << hex("03 01000000");
        QTest::newRow("int32 -1") << QVariant(-1) << hex("03 ffffffff");
        QTest::newRow("int32 min") << QVariant(std::numeric_limits<int>::min()) << hex("03 00000080");
        QTest::newRow("int64 2^32") << QVariant(qlonglong(1) << 32) << hex("04 0000000001000000");
        QTest::newRow("int64 1 stays int64") << QVariant(qlonglong(1)) << hex("04 0100000000000000");
        // The eight payload bytes start at a multiple of 8. The tag sits at offset 0, so seven
        // zero bytes fill offsets 1 to 7.
        QTest::newRow("float64 1.0 padded") << QVariant(1.0) << hex("06 00000000000000 000000000000f03f");
        QTest::newRow("float64 -0.5") << QVariant(-0.5) << hex("06 00000000000000 000000000000e0bf");
        QTest::newRow("empty string") << QVariant(QString()) << hex("07 00");
        QTest::newRow("string hi") << QVariant(QStringLiteral("hi")) << hex("07 02 6869");
        // The size counts UTF-8 bytes, not characters: two characters take 2 + 3 = 5 bytes.
        QTest::newRow("string utf-8") << QVariant(QStringLiteral("\u00e9\u20ac")) << hex("07 05 c3a9 e282ac");
        // Sizes up to 253 fit in one byte. From 254 on, fe announces a 16-bit size, so 254 is
        // written as fe fe 00.
        QTest::newRow("string 253") << QVariant(QString(253, u'x')) << sized(7, hex("fd"), 253, 'x');
        QTest::newRow("string 254") << QVariant(QString(254, u'x')) << sized(7, hex("fe fe00"), 254, 'x');
        QTest::newRow("bytes") << QVariant(hex("010203")) << hex("08 03 010203");
        // 70000 is 0x11170, too large for 16 bits, so ff announces a 32-bit size: 70 11 01 00.
        QTest::newRow("bytes 70000") << QVariant(QByteArray(70000, 'z')) << sized(8, hex("ff 70110100"), 70000, 'z');
        // Typed lists align their items to the item width. Tag and count end at offset 2, so
        // 32-bit items need two padding bytes to reach 4, and the 64-bit items below need six to
        // reach 8.
        QTest::newRow("int32 list") << QVariant::fromValue(QList<qint32> {1, -1}) << hex("09 02 0000 01000000 ffffffff");
        QTest::newRow("int64 list") << QVariant::fromValue(QList<qint64> {1})
                                    << hex("0a 01 000000000000 0100000000000000");
        QTest::newRow("float64 list") << QVariant::fromValue(QList<double> {0.5})
                                      << hex("0b 01 000000000000 000000000000e03f");
        // The padding is written even when no items follow it.
        QTest::newRow("empty int32 list") << QVariant::fromValue(QList<qint32> {}) << hex("09 00 0000");
        QTest::newRow("list") << QVariant(QVariantList {1, QStringLiteral("a")}) << hex("0c 02 03 01000000 07 01 61");
        // Alignment counts from the start of the message, not of the value: the inner tag is at
        // offset 2, so five bytes of padding lead from 3 to 8.
        QTest::newRow("list with double aligns on the message")
            << QVariant(QVariantList {1.5}) << hex("0c 01 06 0000000000 000000000000f83f");
        // The count is of pairs, and each key is a complete string value with its own tag.
        QTest::newRow("map") << QVariant(QVariantMap {{QStringLiteral("a"), true}}) << hex("0d 01 07 01 61 01");
        QTest::newRow("nested map")
            << QVariant(QVariantMap {{QStringLiteral("m"), QVariantMap {{QStringLiteral("n"), QVariant()}}}})
            << hex("0d 01 07 01 6d 0d 01 07 01 6e 00");
    }

    void goldenVectors()
    {
        QFETCH(QVariant, value);
        QFETCH(QByteArray, bytes);

        QByteArray encoded;
        QVERIFY(StandardCodec::encode(value, encoded));
        QCOMPARE(encoded.toHex(' '), bytes.toHex(' '));

        // Decodes the expected bytes rather than the encoder's output, so matching mistakes in
        // both directions cannot cancel out.
        const Embed::DecodeResult decoded = StandardCodec::decode(bytes);
        QVERIFY2(decoded.ok, qPrintable(decoded.error));
        // Exact types come back: an int32 stays an int, an int64 a qlonglong.
        QCOMPARE(decoded.value.metaType(), value.isValid() ? value.metaType() : QMetaType());
        // Does not replace the type check above: QVariant treats an int and a qlonglong of equal
        // value as equal.
        QCOMPARE(decoded.value, value);
    }

    // Types without a tag of their own are either widened to one that fits or refused. A float
    // comes back as a double and a QStringList as a plain list, so the original type is lost on
    // the way.
    void widensOrRefusesOtherTypes()
    {
        QByteArray out;
        QVERIFY(StandardCodec::encode(QVariant(1.5f), out));
        QCOMPARE(StandardCodec::decode(out).value.typeId(), QMetaType::Double);

        QVERIFY(StandardCodec::encode(QStringList {QStringLiteral("a")}, out));
        QCOMPARE(StandardCodec::decode(out).value, QVariant(QVariantList {QStringLiteral("a")}));

        // The largest unsigned 64-bit number does not fit in a signed 64-bit integer and is
        // refused, not wrapped.
        QVERIFY(!StandardCodec::encode(QVariant(qulonglong(std::numeric_limits<qulonglong>::max())), out));
        QVERIFY(!StandardCodec::encode(QVariant(QPoint(1, 2)), out));
        // One item that cannot be written fails the whole list.
        QVERIFY(!StandardCodec::encode(QVariantList {QVariant(QPoint(1, 2))}, out));
    }

    void nonFiniteDoublesRoundTrip()
    {
        QByteArray out;
        QVERIFY(StandardCodec::encode(std::numeric_limits<double>::quiet_NaN(), out));
        // NaN differs from itself, so an equality check could not pass here.
        QVERIFY(std::isnan(StandardCodec::decode(out).value.toDouble()));
        QVERIFY(StandardCodec::encode(-std::numeric_limits<double>::infinity(), out));
        QCOMPARE(StandardCodec::decode(out).value.toDouble(), -std::numeric_limits<double>::infinity());
    }

    // Each row breaks one rule of the format. Several announce more than they carry, so the
    // decoder must compare a size or count with the bytes left before it reads or reserves
    // anything.
    void rejectsMalformedInput_data()
    {
        QTest::addColumn<QByteArray>("bytes");

        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated int32") << hex("03 0100");
        QTest::newRow("truncated int64") << hex("04 01000000");
        QTest::newRow("double without padding") << hex("06 0000");
        QTest::newRow("string longer than message") << hex("07 05 61");
        // fe promises two size bytes and only one follows.
        QTest::newRow("16-bit size cut") << hex("07 fe 01");
        QTest::newRow("32-bit size past the end") << hex("08 ff ffffffff 00");
        QTest::newRow("list count past the end") << hex("0c ff ffffff7f 00");
        QTest::newRow("map count past the end") << hex("0d 05 07 01 61 01");
        QTest::newRow("typed list past the end") << hex("09 02 0000 01000000");
        // 2147483647 items of eight bytes need more than 32 bits to express, so the product must
        // not be computed in a 32-bit type.
        QTest::newRow("int64 list huge count") << hex("0a ff ffffff7f 0000 0000000000000000");
        QTest::newRow("map key not a string") << hex("0d 01 03 01000000 01");
        QTest::newRow("unknown tag") << hex("0e");
        QTest::newRow("reserved tag 5") << hex("05 00");
        QTest::newRow("trailing bytes") << hex("00 00");
        // One list more than acceptsNestingAtTheLimit() uses; together the two pin the limit from
        // both sides.
        QTest::newRow("nested too deep") << QByteArray(StandardCodec::MaxNesting + 1, '\x0c').replace('\x0c', "\x0c\x01")
                                                + hex("00");
    }

    void rejectsMalformedInput()
    {
        QFETCH(QByteArray, bytes);
        const Embed::DecodeResult decoded = StandardCodec::decode(bytes);
        QVERIFY(!decoded.ok);
        QVERIFY(!decoded.error.isEmpty());
        // A refused message must not hand out the part that was decoded before the error.
        QVERIFY(!decoded.value.isValid());
    }

    // A list of one-byte nulls costs a QVariant per byte once decoded: the
    // value budget refuses it before anything is reserved for the items.
    void capsValuesAndSize_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("accepted");

        // Uses the ff size form for every count, so the four count bytes always sit at offset 2,
        // after tag and marker, ready to be overwritten.
        const auto nullList = [](qsizetype items) {
            QByteArray list = hex("0c ff") + QByteArray(4, '\0');
            const quint32 count = static_cast<quint32>(items);
            std::memcpy(list.data() + 2, &count, sizeof(count));
            return list + QByteArray(items, '\0');
        };
        const auto mapOfNulls = [](qsizetype entries) {
            QByteArray map = hex("0d ff") + QByteArray(4, '\0');
            const quint32 count = static_cast<quint32>(entries);
            std::memcpy(map.data() + 2, &count, sizeof(count));
            for (qsizetype i = 0; i < entries; ++i)
                map += hex("07 00 00");   // "" -> null; repeated keys still cost
            return map;
        };
        // The list itself counts as a value: with a limit of N, N - 1 items make exactly N.
        QTest::newRow("list at the value limit") << nullList(StandardCodec::MaxValues - 1) << true;
        QTest::newRow("list one past the limit") << nullList(StandardCodec::MaxValues) << false;
        // 16 MiB is below the size cap, so it has to be the value count that refuses this row.
        QTest::newRow("16 MiB of nulls") << nullList(qsizetype(16) << 20) << false;
        // Keys count as well as values. For an even limit N, the N/2 entries cost N, and the map
        // itself makes N + 1.
        QTest::newRow("map past the limit") << mapOfNulls(StandardCodec::MaxValues / 2) << false;
        // The header takes six bytes: tag, ff and four size bytes. The size 0x01fffffa is
        // 33554426, and six more make 33554432, the whole message cap. The next row is one byte
        // longer.
        QTest::newRow("bytes at the size limit")
            << sized(8, hex("ff") + QByteArray::fromHex("faffff01"), StandardCodec::MaxMessageBytes - 6, 'b') << true;
        QTest::newRow("bytes past the size limit")
            << sized(8, hex("ff") + QByteArray::fromHex("fbffff01"), StandardCodec::MaxMessageBytes - 5, 'b') << false;
    }

    void capsValuesAndSize()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, accepted);
        const Embed::DecodeResult decoded = StandardCodec::decode(bytes);
        QVERIFY2(decoded.ok == accepted, qPrintable(decoded.error));
        // The envelope readers go through the same caps.
        const Embed::MethodResult reply = StandardMethodCodec::instance().decodeEnvelope(QByteArray(1, '\0') + bytes);
        // Only refused rows are checked here. The success marker in front adds a byte, which
        // pushes the row at the size limit past the cap.
        if (!accepted)
            QCOMPARE(reply.errorCode, QStringLiteral("malformed_reply"));
    }

    void writerKeepsToTheCaps()
    {
        // A size field holds 32 bits: a larger length is refused, never cut.
        QByteArray out;
        QVERIFY(StandardCodec::writeSize(out, StandardCodec::MaxSizeField));
        QCOMPARE(out.toHex(' '), hex("ff ffffffff").toHex(' '));
        out.clear();
        // A refusal leaves the buffer untouched, so no lone size marker ends up in a message.
        QVERIFY(!StandardCodec::writeSize(out, StandardCodec::MaxSizeField + 1));
        QVERIFY(out.isEmpty());

        // The payload alone reaches the cap, so the tag and size bytes in front of it carry the
        // message over.
        QVERIFY(!StandardCodec::encode(QByteArray(StandardCodec::MaxMessageBytes, 'b'), out));
        QVERIFY(out.isEmpty());
        QVERIFY(!StandardMethodCodec::instance().encodeSuccessEnvelope(QByteArray(StandardCodec::MaxMessageBytes, 'b')));
    }

    void acceptsNestingAtTheLimit()
    {
        QByteArray bytes;
        for (int i = 0; i < StandardCodec::MaxNesting; ++i)
            bytes += hex("0c 01");
        bytes += hex("00");
        QVERIFY(StandardCodec::decode(bytes).ok);
    }

    // Every cut of a message with every kind of value must be refused cleanly
    // (the sanitizer build checks that nothing reads past the buffer), and
    // flipped bytes must never crash the decoder.
    void survivesCutsAndFlips()
    {
        const QVariantMap value {
            {QStringLiteral("b"), true},
            {QStringLiteral("d"), 2.25},
            {QStringLiteral("i"), 7},
            {QStringLiteral("l"), qlonglong(1) << 40},
            {QStringLiteral("s"), QStringLiteral("text \u00e9")},
            {QStringLiteral("x"), QByteArray("\x00\xff", 2)},
            {QStringLiteral("i32"), QVariant::fromValue(QList<qint32> {1, 2, 3})},
            {QStringLiteral("i64"), QVariant::fromValue(QList<qint64> {4})},
            {QStringLiteral("f64"), QVariant::fromValue(QList<double> {0.25, 8})},
            {QStringLiteral("list"), QVariantList {QVariant(), QVariantMap {{QStringLiteral("k"), 1}}}},
        };
        QByteArray whole;
        QVERIFY(StandardCodec::encode(value, whole));
        QCOMPARE(StandardCodec::decode(whole).value, QVariant(value));

        // Stops before the full length, so the intact message is never among the cuts. A failure
        // prints the cut position.
        for (qsizetype cut = 0; cut < whole.size(); ++cut)
            QVERIFY2(!StandardCodec::decode(whole.left(cut)).ok, qPrintable(QString::number(cut)));

        // A flipped message is refused, or decodes to a value the codec
        // itself writes and reads back unchanged (never a half-built one).
        int refused = 0;
        for (qsizetype at = 0; at < whole.size(); ++at)
        {
            // Flips the lowest bit, the highest bit or all bits. The leading map tag 0d thus
            // becomes 0c, which is a list, or 8d or f2.
            for (const char flip : {'\x01', '\x80', '\xff'})
            {
                QByteArray mutated = whole;
                mutated[at] = static_cast<char>(mutated[at] ^ flip);
                const auto decoded = StandardCodec::decode(mutated);
                if (!decoded.ok)
                {
                    ++refused;
                    continue;
                }
                QByteArray again;
                QVERIFY2(StandardCodec::encode(decoded.value, again), qPrintable(QString::number(at)));
                // Compares values and not bytes, as the mutated message need not be spelled the
                // way the encoder would spell it. A NaN would fail here, so doubles added to the
                // sample must not turn into one under these flips.
                QCOMPARE(StandardCodec::decode(again).value, decoded.value);
            }
        }
        // Guards against a decoder that accepts everything, which the loop alone would not notice.
        QVERIFY2(refused > 0, "a flipped type or length byte must be refused somewhere");
    }

    // A call is the method name as a string value followed directly by one argument value. A reply
    // starts with a marker byte, 00 for success and 01 for an error.
    void methodEnvelopes()
    {
        const StandardMethodCodec &codec = StandardMethodCodec::instance();

        const std::optional<QByteArray> call = codec.encodeMethodCall({QStringLiteral("m"), QVariantMap {{QStringLiteral("a"), 1}}});
        QVERIFY(call);
        QCOMPARE(call->toHex(' '), hex("07 01 6d 0d 01 07 01 61 03 01000000").toHex(' '));
        const std::optional<Embed::MethodCall> decodedCall = codec.decodeMethodCall(*call);
        QVERIFY(decodedCall);
        QCOMPARE(decodedCall->method, QStringLiteral("m"));
        QCOMPARE(decodedCall->arguments.toMap().value(QStringLiteral("a")).typeId(), QMetaType::Int);

        QVERIFY(!codec.decodeMethodCall(hex("03 01000000 00")));   // name not a string
        QVERIFY(!codec.decodeMethodCall(hex("07 01 6d")));         // no argument value
        QVERIFY(!codec.decodeMethodCall(hex("07 01 6d 00 00")));   // trailing bytes

        const std::optional<QByteArray> success = codec.encodeSuccessEnvelope(true);
        QCOMPARE(success->toHex(' '), hex("00 01").toHex(' '));
        QCOMPARE(codec.decodeEnvelope(*success).kind, Embed::MethodResult::Kind::Success);
        QCOMPARE(codec.decodeEnvelope(*success).value, QVariant(true));

        // An error carries code, message and details in that order. The empty message is written
        // as null (00), not as an empty string (07 00).
        const std::optional<QByteArray> error = codec.encodeErrorEnvelope(QStringLiteral("e"), QString(), 5);
        QCOMPARE(error->toHex(' '), hex("01 07 01 65 00 03 05000000").toHex(' '));
        const Embed::MethodResult errorResult = codec.decodeEnvelope(*error);
        QCOMPARE(errorResult.kind, Embed::MethodResult::Kind::Error);
        QCOMPARE(errorResult.errorCode, QStringLiteral("e"));
        QCOMPARE(errorResult.errorDetails, QVariant(5));

        // An empty reply has a meaning of its own, not implemented, and is not treated as
        // malformed.
        QCOMPARE(codec.decodeEnvelope(QByteArray()).kind, Embed::MethodResult::Kind::NotImplemented);
        // In order: an unknown marker, a success without its value, a trailing byte, and an error
        // code that is not a string.
        for (const QByteArray &bad : {hex("02 00"), hex("00"), hex("00 01 01"), hex("01 03 01000000 00 00")})
        {
            const Embed::MethodResult result = codec.decodeEnvelope(bad);
            QCOMPARE(result.kind, Embed::MethodResult::Kind::Error);
            QCOMPARE(result.errorCode, QStringLiteral("malformed_reply"));
        }
    }
};

// The codecs work on plain byte arrays, so no application object is created.
QTEST_APPLESS_MAIN(TestStandardCodec)
#include "teststandardcodec.moc"
