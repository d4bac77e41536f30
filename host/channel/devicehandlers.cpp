#include "devicehandlers.h"

#include "../services/systemstatistics.h"
#include "pulseoxreading.h"

DeviceHandlers::DeviceHandlers(const HostServices &services)
    : m_services(services)
{
}

void DeviceHandlers::ReadSystemStats(const DeviceArguments &, Result result)
{
    result->success(CollectSystemStatistics(m_services));
}

void DeviceHandlers::VerifyTeePulseOx(const DeviceArguments &, Result result)
{
    result->success(FixedPulseOxReading());
}

// The methods below are part of the channel's table but their services are
// not built yet: until then they answer "not implemented", which the UI
// already treats as a failed call that leaves its defaults in place.

void DeviceHandlers::SetKeepActive(const DeviceArguments &, Result result)
{
    result->notImplemented();
}

void DeviceHandlers::WriteNotepad(const DeviceArguments &, Result result)
{
    result->notImplemented();
}

void DeviceHandlers::ReadNotepad(const DeviceArguments &, Result result)
{
    result->notImplemented();
}

void DeviceHandlers::SpeakText(const DeviceArguments &, Result result)
{
    result->notImplemented();
}

void DeviceHandlers::StopTts(const DeviceArguments &, Result result)
{
    result->notImplemented();
}

void DeviceHandlers::PollAdbCommand(const DeviceArguments &, Result result)
{
    result->notImplemented();
}

void DeviceHandlers::WriteAdbResult(const DeviceArguments &, Result result)
{
    result->notImplemented();
}

void DeviceHandlers::LaunchHostEnvironment(const DeviceArguments &, Result result)
{
    result->notImplemented();
}

void DeviceHandlers::PickLocalGgufFile(const DeviceArguments &, Result result)
{
    result->notImplemented();
}
