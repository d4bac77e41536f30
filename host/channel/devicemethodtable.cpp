/*
 * Pairs each served name with a DeviceHandlers member, in a list that DeviceChannel walks from the
 * top. Three names share ReadSystemStats, so a change to that slot reaches all of them.
 */
#include "devicemethodtable.h"

QList<DeviceMethod> BuildDeviceMethodTable(const QString &statsAlias, const QString &statsShortAlias)
{
    // A new method needs a row here and a slot of the DeviceMethodSlot signature. Should a name
    // occur twice, only its earlier row would run.
    return {
        {statsAlias, &DeviceHandlers::ReadSystemStats},
        {statsShortAlias, &DeviceHandlers::ReadSystemStats},
        {QStringLiteral("readSystemStats"), &DeviceHandlers::ReadSystemStats},
        {QStringLiteral("setKeepActive"), &DeviceHandlers::SetKeepActive},
        {QStringLiteral("writeNotepad"), &DeviceHandlers::WriteNotepad},
        {QStringLiteral("readNotepad"), &DeviceHandlers::ReadNotepad},
        {QStringLiteral("speakText"), &DeviceHandlers::SpeakText},
        {QStringLiteral("stopTts"), &DeviceHandlers::StopTts},
        {QStringLiteral("verifyTeePulseOx"), &DeviceHandlers::VerifyTeePulseOx},
        {QStringLiteral("pollAdbCommand"), &DeviceHandlers::PollAdbCommand},
        {QStringLiteral("writeAdbResult"), &DeviceHandlers::WriteAdbResult},
        {QStringLiteral("launchHostEnvironment"), &DeviceHandlers::LaunchHostEnvironment},
        {QStringLiteral("pickLocalGgufFile"), &DeviceHandlers::PickLocalGgufFile},
    };
}
