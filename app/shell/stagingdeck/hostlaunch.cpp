/*
 * Sends one launchHostEnvironment call to the host and carries its reply, by value, through the
 * device refresh to the point where it is shown. The shell state travels as a QPointer that is
 * tested in both callbacks, so a shell destroyed in between ends the chain quietly. The reply is
 * checked as a whole before anything is written. A failure therefore yields a notice and leaves
 * the status line and boot-shell flag as they were.
 */
#include "shell/stagingdeck/hostlaunch.h"

#include <QPointer>
#include <QVariantMap>

#include "common/errorhooks.h"
#include "shell/channels/idevicechannel.h"
#include "shell/stagingdeck/decktexts.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/state/ishellparts.h"

namespace
{
    const QString kMethod = QStringLiteral("launchHostEnvironment");

    // What a failed or malformed reply is reported as; none for a good one.
    std::optional<QString> failureOf(const DeviceReply &reply)
    {
        switch (reply.kind)
        {
        case DeviceReply::Kind::Error:
            // The error code stands in for the text when the host sent none.
            return reply.errorMessage.isEmpty() ? reply.errorCode : reply.errorMessage;
        case DeviceReply::Kind::NotImplemented:
            return QString::fromUtf16(DeckText::launchNotImplemented);
        case DeviceReply::Kind::Success:
            break;
        }
        if (reply.value.isNull())
            return std::nullopt;
        if (reply.value.typeId() != QMetaType::QVariantMap)
            return QString::fromUtf16(DeckText::launchBadReply);
        const QVariantMap map = reply.value.toMap();
        // A missing key and an explicit null both give a null variant and pass. A number such as 5
        // is refused, not turned into text.
        const QVariant message = map.value(QStringLiteral("message"));
        if (!message.isNull() && message.typeId() != QMetaType::QString)
            return QString::fromUtf16(DeckText::launchBadMessage);
        const QVariant boot = map.value(QStringLiteral("isBootShell"));
        if (!boot.isNull() && boot.typeId() != QMetaType::Bool)
            return QString::fromUtf16(DeckText::launchBadBootShell);
        return std::nullopt;
    }
}

void HostLaunch::launchHostEnv(CorvaneMainShellState &state, const QString &target, std::optional<bool> enable)
{
    QVariantMap arguments{{QStringLiteral("target"), target}};
    if (enable)
        arguments.insert(QStringLiteral("enable"), *enable);
    // The host may answer after the shell has gone, so the callback must not hold the bare
    // reference.
    QPointer<CorvaneMainShellState> guard(&state);
    state.deviceChannel().invokeMethod(kMethod, arguments, [guard](const DeviceReply &reply) {
        if (!guard)
            return;
        ErrorHooks::runGuarded([&] {
            // Fresh figures and boot-shell state, also after a failure.
            guard->shellParts().refreshDeviceAndStorage([guard, reply] {
                if (guard)
                    ErrorHooks::runGuarded([&] { applyLaunchReply(*guard, reply); });
            });
        });
    });
}

void HostLaunch::applyLaunchReply(CorvaneMainShellState &state, const DeviceReply &reply)
{
    if (!state.isShown())
        return;
    if (const std::optional<QString> failure = failureOf(reply))
    {
        emit state.noticeRequested(QString::fromUtf16(DeckText::launchErrorPrefix) + *failure, DeckText::kNoticeMs);
        return;
    }
    if (reply.value.isNull())
        return; // the host answered nothing to show
    const QVariantMap map = reply.value.toMap();
    const QVariant message = map.value(QStringLiteral("message"));
    const QString shown = message.isNull() ? QString::fromUtf16(DeckText::launchDone) : message.toString();
    state.stagingStatus = shown;
    // Without the flag the state keeps its value; absence does not mean false.
    if (const QVariant boot = map.value(QStringLiteral("isBootShell")); !boot.isNull())
        state.isBootShell = boot.toBool();
    // Comes after both fields are set, so the update shows them together.
    state.requestUpdate();
    emit state.noticeRequested(QString::fromUtf16(DeckText::launchNoticePrefix) + shown, DeckText::kNoticeMs);
}
