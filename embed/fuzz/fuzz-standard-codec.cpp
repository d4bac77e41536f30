// libFuzzer target for the message decoders: whatever bytes arrive from the
// other side of the channel, decoding must refuse them or return a value, and
// never read outside the buffer. A value that decodes must also survive a
// re-encode: the bytes we would send back decode to the same value.
#include <cstdint>
#include <cstdlib>

#include <QByteArray>

#include "embed/standardcodec.h"
#include "embed/standardmethodcodec.h"

namespace
{
    void check(bool condition)
    {
        if (!condition)
            std::abort();
    }

    // Values a decoded message holds, counted as the decoder's budget counts them.
    qsizetype countValues(const QVariant &value)
    {
        qsizetype count = 1;
        if (value.typeId() == QMetaType::QVariantList)
        {
            for (const QVariant &item : value.toList())
                count += countValues(item);
        }
        else if (value.typeId() == QMetaType::QVariantMap)
        {
            const QVariantMap map = value.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                count += 1 + countValues(it.value());
        }
        return count;
    }

    void roundTripValue(const QByteArray &input)
    {
        using Embed::StandardCodec;
        // The writer refuses a length its 32-bit size field cannot hold.
        QByteArray sizeField;
        check(!StandardCodec::writeSize(sizeField, StandardCodec::MaxSizeField + 1 + quint64(input.size())));
        check(sizeField.isEmpty());

        const Embed::DecodeResult first = Embed::StandardCodec::decode(input);
        if (!first.ok)
            return;
        // Accepted messages keep to the caps (maps may fold repeated keys, so
        // the count can only come out lower than the budget the bytes took).
        check(input.size() <= StandardCodec::MaxMessageBytes);
        check(countValues(first.value) <= StandardCodec::MaxValues);
        QByteArray again;
        check(Embed::StandardCodec::encode(first.value, again));
        const Embed::DecodeResult second = Embed::StandardCodec::decode(again);
        check(second.ok);
        // QVariant equality treats NaN as unequal to itself; compare the
        // canonical bytes instead, which also pins the type of each value.
        QByteArray third;
        check(Embed::StandardCodec::encode(second.value, third));
        check(third == again);
    }

    void decodeEnvelopes(const QByteArray &input)
    {
        const auto &codec = Embed::StandardMethodCodec::instance();
        if (const auto call = codec.decodeMethodCall(input))
            check(codec.encodeMethodCall(*call).has_value());
        const Embed::MethodResult reply = codec.decodeEnvelope(input);
        if (input.isEmpty())
            check(reply.kind == Embed::MethodResult::Kind::NotImplemented);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // fromRawData would let a decoder read past size unnoticed by ASan only
    // if it ignored the length; a real copy gives ASan the exact bounds.
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    roundTripValue(input);
    decodeEnvelopes(input);
    return 0;
}
