#pragma once

// The parts of the shell that its start-up and teardown call but that live in
// their own folders: the asset header, the device refresh, the command-file
// poller, the loopback bridge, the ring ledger and the live heartbeat. Each
// call returns at once; what it starts finishes later on the event loop.
class IShellParts
{
public:
    virtual ~IShellParts() = default;

    // Reads the language count from the bundled asset header.
    virtual void loadBundledSwitchRomHeader() = 0;
    // Device figures and sandbox folder from the host, then plugin
    // preferences, session restore, models scan and APP_START.
    virtual void refreshDeviceAndStorage() = 0;
    // Polls the command-file exchange every 500 ms.
    virtual void startAdbBridgePoller() = 0;
    // The loopback bridge on 127.0.0.1:8072.
    virtual void startUsbBridgeServer() = 0;
    virtual void stopUsbBridgeServer() = 0;
    // Reads the ring ledger once.
    virtual void loadRing60Ledger() = 0;
    virtual void stopLiveHeartbeat() = 0;
};
