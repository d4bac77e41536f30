#pragma once

#include <functional>

#include "shell/state/ishellparts.h"
#include "mock/calllog.h"

// Records each part the shell starts or stops; `onCall` lets a test look at
// the state at the moment of a call (or make the call fail).
class FakeShellParts final : public IShellParts
{
public:
    explicit FakeShellParts(CallLog &log)
        : m_log(log)
    {
    }

    std::function<void(const QString &call)> onCall;

    void loadBundledSwitchRomHeader() override { record(QStringLiteral("parts.loadBundledSwitchRomHeader")); }
    void refreshDeviceAndStorage() override { record(QStringLiteral("parts.refreshDeviceAndStorage")); }
    void startAdbBridgePoller() override { record(QStringLiteral("parts.startAdbBridgePoller")); }
    void startUsbBridgeServer() override { record(QStringLiteral("parts.startUsbBridgeServer")); }
    void stopUsbBridgeServer() override { record(QStringLiteral("parts.stopUsbBridgeServer")); }
    void loadRing60Ledger() override { record(QStringLiteral("parts.loadRing60Ledger")); }
    void stopLiveHeartbeat() override { record(QStringLiteral("parts.stopLiveHeartbeat")); }

private:
    void record(const QString &call)
    {
        m_log.add(call);
        if (onCall)
            onCall(call);
    }

    CallLog &m_log;
};
