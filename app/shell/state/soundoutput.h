#pragma once

#include <QString>

// Whether this machine can play sound at all: a sound server's socket in
// the user's runtime folder (PipeWire, PulseAudio, or one named by
// PULSE_SERVER) or an ALSA playback device. Read-aloud tells the user when
// there is none instead of failing without a word.
namespace SoundOutput
{
    struct Places
    {
        QString deviceDir = QStringLiteral("/dev/snd");
        QString runtimeDir;  // XDG_RUNTIME_DIR
        QString pulseServer; // PULSE_SERVER
    };
    Places systemPlaces();
    bool present(const Places &places);

    inline constexpr char16_t missingNotice[] =
        u"No sound output was found, so nothing can be read aloud: connect speakers or headphones, or start the "
        u"desktop's sound service, then try again.";
}
