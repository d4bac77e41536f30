#pragma once

#include <memory>

#include "shell/state/ishellparts.h"

class ChatSessionStore;
class CommandFilePoller;
class CorvaneMainShellState;
class DeviceRefresh;
class NotepadSpeech;
class UsbBridge;

// The shell's parts inside the module: the asset header, the device refresh,
// the command-file poller, the loopback bridge, the ring ledger, the session
// file and report, and the notepad with its read-aloud.
class ModuleShellParts final : public IShellParts
{
public:
    explicit ModuleShellParts(CorvaneMainShellState &state);
    ~ModuleShellParts() override;

    void loadBundledSwitchRomHeader() override;
    void refreshDeviceAndStorage(std::function<void()> done) override;
    void startAdbBridgePoller() override;
    void startUsbBridgeServer() override;
    void stopUsbBridgeServer() override;
    void loadRing60Ledger() override;
    void persistChatSession(bool alsoWriteReport) override;
    void noteTakerWriteToNotepad(const QString &text, std::function<void()> done) override;
    void stopSpeech(std::function<void()> done) override;
    void readNotepadAloud() override;
    QString sanitizeForSpeech(const QString &text) override;
    void finishAdbCommand(const QString &status, const std::optional<QString> &errorText) override;

private:
    CorvaneMainShellState &m_state;
    // Before the refresh, whose session-restore step uses it.
    std::unique_ptr<ChatSessionStore> m_session;
    std::unique_ptr<NotepadSpeech> m_notepad;
    std::unique_ptr<DeviceRefresh> m_refresh;
    std::unique_ptr<UsbBridge> m_bridge;
    std::unique_ptr<CommandFilePoller> m_commandFiles;
};
