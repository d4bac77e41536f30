#pragma once

#include <QString>

// The notepad status line; N is the note counter after the step.
namespace NotepadTexts
{
    inline QString written(qint64 note, bool voiceOn)
    {
        return voiceOn ? QStringLiteral("Note #%1 inscribed -> Queued for Notepad TTS").arg(note)
                       : QStringLiteral("Note #%1 inscribed (TTS Muted)").arg(note);
    }
    inline QString reading(qint64 note)
    {
        return QStringLiteral("TTS Reading Notepad #%1 (Auto-Unbinds on finish)").arg(note);
    }
    inline QString stopped(qint64 note)
    {
        return QStringLiteral("TTS Unbound \u2022 Notepad #%1 Ready").arg(note);
    }
}
