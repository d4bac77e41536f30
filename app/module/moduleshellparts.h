#pragma once

#include <memory>

#include "shell/state/ishellparts.h"
#include "shell/state/pendingshellparts.h"

class CorvaneMainShellState;
class DeviceRefresh;
class UsbBridge;

// The shell's parts inside the module: the asset header, the device refresh
// and the loopback bridge are served here; parts not built yet answer as
// PendingShellParts does.
class ModuleShellParts final : public IShellParts
{
public:
    explicit ModuleShellParts(CorvaneMainShellState &state);
    ~ModuleShellParts() override;

    void loadBundledSwitchRomHeader() override;
    void refreshDeviceAndStorage() override;
    void startAdbBridgePoller() override { m_pending.startAdbBridgePoller(); }
    void startUsbBridgeServer() override;
    void stopUsbBridgeServer() override;
    void loadRing60Ledger() override { m_pending.loadRing60Ledger(); }
    void persistChatSession(bool alsoWriteReport) override { m_pending.persistChatSession(alsoWriteReport); }
    void noteTakerWriteToNotepad(const QString &text, std::function<void()> done) override
    {
        m_pending.noteTakerWriteToNotepad(text, std::move(done));
    }
    void stopSpeech(std::function<void()> done) override { m_pending.stopSpeech(std::move(done)); }
    void readNotepadAloud() override { m_pending.readNotepadAloud(); }
    QString sanitizeForSpeech(const QString &text) override { return m_pending.sanitizeForSpeech(text); }
    void finishAdbCommand(const QString &status, const std::optional<QString> &errorText) override
    {
        m_pending.finishAdbCommand(status, errorText);
    }

private:
    CorvaneMainShellState &m_state;
    PendingShellParts m_pending;
    std::unique_ptr<DeviceRefresh> m_refresh;
    std::unique_ptr<UsbBridge> m_bridge;
};
