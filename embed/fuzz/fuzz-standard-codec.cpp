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

    void roundTripValue(const QByteArray &input)
    {
        const Embed::DecodeResult first = Embed::StandardCodec::decode(input);
        if (!first.ok)
            return;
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
