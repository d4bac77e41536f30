#pragma once

#include "shell/state/ishellparts.h"

// Stands in for the parts that are not built yet: every call does nothing, so
// the shell starts and tears down with them absent.
class PendingShellParts final : public IShellParts
{
public:
    void loadBundledSwitchRomHeader() override {}
    void refreshDeviceAndStorage() override {}
    void startAdbBridgePoller() override {}
    void startUsbBridgeServer() override {}
    void stopUsbBridgeServer() override {}
    void loadRing60Ledger() override {}
    void stopLiveHeartbeat() override {}
};
