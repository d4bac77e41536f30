#pragma once

#include <QString>

// What the session store says and records when a save fails.
namespace SessionTexts
{
    inline constexpr char kSaveFailedEvent[] = "SESSION_SAVE_FAILED";

    // %1: the file, %2: why.
    inline QString saveFailedBanner(const QString &file, const QString &why)
    {
        return QStringLiteral("The chat could not be saved to %1 (%2); the last saved copy is kept.").arg(file, why);
    }
}
