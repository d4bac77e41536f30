#include "moduleshellparts.h"

#include "bridge/usbbridge.h"
#include "shell/startup/assetheader.h"
#include "shell/startup/devicerefresh.h"

namespace
{
    // CORVANE_BRIDGE_PORT moves the bridge off 8072 (0: any free port), so
    // test runs of the whole module side by side do not compete for it.
    UsbBridge::Settings bridgeSettings()
    {
        UsbBridge::Settings settings;
        bool ok = false;
        const uint port = qEnvironmentVariable("CORVANE_BRIDGE_PORT").toUInt(&ok);
        if (ok && (port <= 65535))
            settings.port = quint16(port);
        return settings;
    }
}

ModuleShellParts::ModuleShellParts(CorvaneMainShellState &state)
    : m_state(state)
    // The session restore and the models scan join the refresh once they exist.
    , m_refresh(std::make_unique<DeviceRefresh>(state, DeviceRefresh::Steps {}))
    , m_bridge(std::make_unique<UsbBridge>(state, bridgeSettings()))
{
}

ModuleShellParts::~ModuleShellParts() = default;

void ModuleShellParts::loadBundledSwitchRomHeader()
{
    AssetHeader::loadBundledSwitchRomHeader(m_state, AssetHeader::defaultAssetPath());
}

void ModuleShellParts::refreshDeviceAndStorage()
{
    m_refresh->refreshDeviceAndStorage();
}

void ModuleShellParts::startUsbBridgeServer()
{
    m_bridge->startUsbBridgeServer();
}

void ModuleShellParts::stopUsbBridgeServer()
{
    m_bridge->stopUsbBridgeServer();
}
