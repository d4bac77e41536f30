#pragma once

#include <memory>

#include <QPointer>
#include <QWidget>

#include "embed/methodresultsink.h"

#include "../services/hostservices.h"
#include "devicearguments.h"

// The work behind each device method, one slot per method. Every slot answers
// exactly once and reports failures inside its payload, never as an error.
class DeviceHandlers
{
    Q_DISABLE_COPY_MOVE(DeviceHandlers)

public:
    using Result = std::unique_ptr<Embed::MethodResultSink>;

    explicit DeviceHandlers(const HostServices &services);

    // The owner of dialogs the handlers show (the model file picker).
    void SetDialogOwner(QWidget *owner) { m_dialogOwner = owner; }

    void ReadSystemStats(const DeviceArguments &arguments, Result result);
    void SetKeepActive(const DeviceArguments &arguments, Result result);
    void WriteNotepad(const DeviceArguments &arguments, Result result);
    void ReadNotepad(const DeviceArguments &arguments, Result result);
    void SpeakText(const DeviceArguments &arguments, Result result);
    void StopTts(const DeviceArguments &arguments, Result result);
    void VerifyTeePulseOx(const DeviceArguments &arguments, Result result);
    void PollAdbCommand(const DeviceArguments &arguments, Result result);
    void WriteAdbResult(const DeviceArguments &arguments, Result result);
    void LaunchHostEnvironment(const DeviceArguments &arguments, Result result);
    void PickLocalGgufFile(const DeviceArguments &arguments, Result result);

private:
    const HostServices &m_services;
    QPointer<QWidget> m_dialogOwner;
};
