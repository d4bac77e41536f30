#pragma once

#include <memory>

#include "shell/state/ishellparts.h"
#include "shell/state/pendingshellparts.h"

class ChatSessionStore;
class CorvaneMainShellState;
class DeviceRefresh;
class NotepadSpeech;
class UsbBridge;

// The shell's parts inside the module: the asset header, the device refresh,
// the loopback bridge, the ring ledger, the session file and report, and the
// notepad with its read-aloud are served here; parts not built yet answer as
// PendingShellParts does.
class ModuleShellParts final : public IShellParts
{
public:
    explicit ModuleShellParts(CorvaneMainShellState &state);
    ~ModuleShellParts() override;

    void loadBundledSwitchRomHeader() override;
    void refreshDeviceAndStorage(std::function<void()> done) override;
    void startAdbBridgePoller() override { m_pending.startAdbBridgePoller(); }
    void startUsbBridgeServer() override;
    void stopUsbBridgeServer() override;
    void loadRing60Ledger() override;
    void persistChatSession(bool alsoWriteReport) override;
    void noteTakerWriteToNotepad(const QString &text, std::function<void()> done) override;
    void stopSpeech(std::function<void()> done) override;
    void readNotepadAloud() override;
    QString sanitizeForSpeech(const QString &text) override;
    void finishAdbCommand(const QString &status, const std::optional<QString> &errorText) override
    {
        m_pending.finishAdbCommand(status, errorText);
    }

private:
    CorvaneMainShellState &m_state;
    PendingShellParts m_pending;
    // Before the refresh, whose session-restore step uses it.
    std::unique_ptr<ChatSessionStore> m_session;
    std::unique_ptr<NotepadSpeech> m_notepad;
    std::unique_ptr<DeviceRefresh> m_refresh;
    std::unique_ptr<UsbBridge> m_bridge;
};
