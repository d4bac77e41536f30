/*
 * Turns a worker's load error into banner text: the message is parsed into a path and a code, the
 * file's header is checked first, and only then does the code pick the reason.
 */
#include "shell/state/loadfailuretext.h"

#include <QRegularExpression>

#include "common/barefilename.h"
#include "common/ggufheader.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // The engine's load results (its interface header).
    constexpr int kNotLoadable = -2;
    constexpr int kNoContext = -3;

    const QString kRefusedByEngine =
        u"The engine could not read the model in it: the file may be damaged, or hold a model kind or format this "
        u"program cannot run. Download it again or choose another model."_s;
    const QString kNoRoom =
        u"The model was read, but there was no memory left to run it: close other programs or choose a smaller "
        u"model."_s;
    const QString kOtherFailure = u"The engine refused it (result %1). Try again, or choose another model."_s;
}

std::optional<LoadFailure> parseLoadFailure(const QString &workerMessage)
{
    // The dot also matches line breaks, so everything after "for" becomes the path: "(code -2) for
    // C:\m\a.gguf" gives -2 and C:\m\a.gguf.
    static const QRegularExpression shape(u"\\(code (-?\\d+)\\) for (.+)$"_s,
                                          QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = shape.match(workerMessage);
    if (!match.hasMatch())
        return std::nullopt;
    // toInt() yields 0 for digits beyond the int range, which then gets the general reason with
    // result 0.
    return LoadFailure{.path = match.captured(2), .code = match.captured(1).toInt()};
}

QString loadFailureReason(const LoadFailure &failure)
{
    // A header refusal wins over the code, so even -3 then reports the file and not missing
    // memory.
    if (const QString header = GgufHeader::refusal(failure.path); !header.isEmpty())
        return header;
    if (failure.code == kNotLoadable)
        return kRefusedByEngine;
    if (failure.code == kNoContext)
        return kNoRoom;
    return kOtherFailure.arg(failure.code);
}

QString loadFailureBanner(const QString &workerMessage)
{
    const std::optional<LoadFailure> failure = parseLoadFailure(workerMessage);
    if (!failure)
        return workerMessage;
    return u"Could not load %1. %2"_s.arg(lastPathSegment(failure->path), loadFailureReason(*failure));
}
