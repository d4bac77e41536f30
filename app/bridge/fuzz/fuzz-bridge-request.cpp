// libFuzzer target for what a local program can send the bridge: the request
// body parser, the message normaliser, and the tool-call parser over text the
// model may echo back. Whatever the bytes, each refuses with an exception or
// returns, and never crashes or reads outside its input.
#include <cstddef>
#include <cstdint>
#include <exception>

#include <QByteArray>
#include <QString>

#include "completionrequest.h"
#include "messagenormalizer.h"
#include "toolcallparser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    try
    {
        const CompletionRequest request = parseCompletionRequest(body);
        (void)normalizeOpenAiMessages(request.messages, request.tools);
    }
    catch (const std::exception &)
    {
        // a refused request: the bridge answers 400
    }
    (void)parseOpenAiToolCalls(QString::fromUtf8(body), 0);
    return 0;
}
