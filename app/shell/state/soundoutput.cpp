/*
 * Reads the sound places from the environment and probes them in turn, ending at the first hit: a
 * named server counts without being contacted, then runtime sockets, then device files.
 */
#include "shell/state/soundoutput.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

SoundOutput::Places SoundOutput::systemPlaces()
{
    return {.deviceDir = u"/dev/snd"_s,
            .runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR"),
            .pulseServer = qEnvironmentVariable("PULSE_SERVER")};
}

bool SoundOutput::present(const Places &places)
{
    if (!places.pulseServer.isEmpty())
        return true;
    if (!places.runtimeDir.isEmpty())
    {
        for (const QString &socket : {u"pipewire-0"_s, u"pulse/native"_s})
            if (QFileInfo::exists(places.runtimeDir + u'/' + socket))
                return true;
    }
    // ALSA playback devices are named pcmC<card>D<device>p.
    const QStringList playback = QDir(places.deviceDir).entryList({u"pcmC*p"_s}, QDir::System | QDir::Files);
    // The System filter above lets device nodes be listed; Files alone would leave them out.
    return !playback.isEmpty();
}
