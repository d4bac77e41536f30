#pragma once

#include <QString>

#include "devicearguments.h"

// What each device method reads from its arguments, with the defaults it
// falls back to. Where two keys feed one setting, the later one in the list
// wins when both are present.

struct KeepActiveRequest
{
    bool active = false;
};

struct NotepadWriteRequest
{
    QString rawText;
    QString spokenText;
};

struct SpeakRequest
{
    QString text;
};

struct AdbResultRequest
{
    QString json;
};

struct LaunchRequest
{
    QString target = QStringLiteral("explorer");
    QString command;      // "command" over "customCmd"
    bool enable = false;  // "enable" over "enableBoot"
};

KeepActiveRequest ReadKeepActiveRequest(const DeviceArguments &arguments);
NotepadWriteRequest ReadNotepadWriteRequest(const DeviceArguments &arguments);
SpeakRequest ReadSpeakRequest(const DeviceArguments &arguments);
AdbResultRequest ReadAdbResultRequest(const DeviceArguments &arguments);
LaunchRequest ReadLaunchRequest(const DeviceArguments &arguments);
