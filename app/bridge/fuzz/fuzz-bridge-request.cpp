// libFuzzer target for what a local program can send the bridge: the gate's
// request framer over the raw connection bytes (fed whole and in pieces), the
// request body parser, the message normaliser, and the tool-call parser over
// text the model may echo back. Whatever the bytes, each refuses with an
// exception or a refusal, or returns, and never crashes or reads outside its
// input.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <exception>

#include <QByteArray>
#include <QString>

#include "completionrequest.h"
#include "wire/requestframer.h"
#include "wire/responseframer.h"
#include "messagenormalizer.h"
#include "toolcallparser.h"

namespace
{
    // The bytes as a client's stream and as a server's replies, arriving in
    // pieces of `step` bytes.
    void frameConnectionBytes(const QByteArray &bytes, qsizetype step)
    {
        RequestFramer requests({.maxHeadBytes = 4096, .maxFields = 16, .maxBodyBytes = 4096});
        ResponseFramer replies;
        for (qsizetype at = 0; at < bytes.size(); at += step)
        {
            const QByteArrayView piece = QByteArrayView(bytes).sliced(at, std::min(step, bytes.size() - at));
            requests.append(piece);
            while (const std::optional<RequestFramer::Request> request = requests.takeRequest())
                replies.expectReply({.head = request->head, .closesAfter = request->closesAfter});
            (void)requests.awaitsContinue();
            replies.append(piece);
            (void)replies.takeFinished();
        }
        replies.serverClosed();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    frameConnectionBytes(body, std::max<qsizetype>(1, body.size()));
    frameConnectionBytes(body, 1 + (body.isEmpty() ? 0 : static_cast<unsigned char>(body.front()) % 7));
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
