#pragma once

#include <QString>

// What the session store says and records when a save fails, and how old a
// left-behind temporary file must be before a start removes it.
namespace SessionTexts
{
    inline constexpr char kSaveFailedEvent[] = "SESSION_SAVE_FAILED";

    // %1: the file, %2: why.
    inline QString saveFailedBanner(const QString &file, const QString &why)
    {
        return QStringLiteral("The chat could not be saved to %1 (%2); the last saved copy is kept.").arg(file, why);
    }

    // A save writes its temporary file within seconds; one untouched for
    // this long belongs to a write that was killed.
    inline constexpr qint64 kStaleTemporarySecs = 600;
}
