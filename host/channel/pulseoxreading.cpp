/*
 * Builds the same map of literals on every call, so no input or host state can change the answer.
 */
#include "pulseoxreading.h"

QVariantMap FixedPulseOxReading()
{
    return {
        {QStringLiteral("ok"), true},
        {QStringLiteral("teeSealed"), true},
        {QStringLiteral("deviceSecure"), true},
        {QStringLiteral("tagHex"), QStringLiteral("7c2e94a1")},
        {QStringLiteral("bpm"), 68.4},
        {QStringLiteral("spo2"), 98.8},
        {QStringLiteral("perfusion"), 3.15},
    };
}
