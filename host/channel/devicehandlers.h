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

    // `hostFolder`: where the host's executable lies (the pool benchmark's
    // second place).
    explicit DeviceHandlers(const HostServices &services, QString hostFolder = QString());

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

    // Ends what the host started that must not outlive its window (the
    // speech) and withdraws the keep-awake request. The host ends without
    // running destructors, so the window calls this when it goes.
    void EndHostActivities();

private:
    void ReplyLaunch(bool ok, const QString &message, Embed::MethodResultSink &result);

    HostServices m_services;
    QString m_hostFolder;
    QPointer<QWidget> m_dialogOwner;
};
