/*
 * Turns the loose argument map into typed requests, so key names and defaults stay out of the
 * handlers.
 */
#include "devicerequests.h"

KeepActiveRequest ReadKeepActiveRequest(const DeviceArguments &arguments)
{
    return {arguments.Boolean(QStringLiteral("active"), false)};
}

NotepadWriteRequest ReadNotepadWriteRequest(const DeviceArguments &arguments)
{
    // The order follows the struct's fields; both are strings, so swapping them would still
    // compile.
    return {arguments.String(QStringLiteral("rawText")), arguments.String(QStringLiteral("spokenText"))};
}

SpeakRequest ReadSpeakRequest(const DeviceArguments &arguments)
{
    return {arguments.String(QStringLiteral("text"))};
}

AdbResultRequest ReadAdbResultRequest(const DeviceArguments &arguments)
{
    return {arguments.String(QStringLiteral("json"))};
}

LaunchRequest ReadLaunchRequest(const DeviceArguments &arguments)
{
    LaunchRequest request;
    request.target = arguments.String(QStringLiteral("target"), request.target);
    // Each read passes the value so far as its fallback: customCmd "a" with command "b" gives "b",
    // and without a text command "a" stays.
    request.command = arguments.String(QStringLiteral("customCmd"), request.command);
    request.command = arguments.String(QStringLiteral("command"), request.command);
    request.enable = arguments.Boolean(QStringLiteral("enableBoot"), request.enable);
    // An enable of false overrides an enableBoot of true, while an integer 0 is ignored.
    request.enable = arguments.Boolean(QStringLiteral("enable"), request.enable);
    return request;
}
