/*
 * Tells a stop from a failure by the numbers in a turn's error text, and supplies the words for a
 * stopped turn.
 */
#include "shell/chat/stopcodes.h"

#include <array>

#include <QRegularExpression>

namespace
{
    // The codes the engine returns when its stop flag ended a call.
    constexpr std::array<qint64, 4> kStopCodes = {-32, -12, -22, -2};
}

bool namesUserStopCode(const std::optional<QString> &errorText)
{
    if (!errorText)
        return false;
    static const QRegularExpression codePattern(QStringLiteral("code (-?\\d+)(?!\\d)"));
    for (const QRegularExpressionMatch &match : codePattern.globalMatch(*errorText))
    {
        bool ok = false;
        const qint64 code = match.captured(1).toLongLong(&ok);
        // A number too large for 64 bits leaves `ok` false and counts as no stop code. The loop
        // goes on after a miss, since a later code in the same text may still match.
        if (ok && std::find(kStopCodes.cbegin(), kStopCodes.cend(), code) != kStopCodes.cend())
            return true;
    }
    return false;
}

QString generationStoppedText()
{
    return QStringLiteral(u"\u23f9 Generation stopped.");
}
