#pragma once

#include "shell/state/ishellparts.h"

// Stands in for the parts that are not built yet: every call does nothing
// (callbacks still run, on the spot), so the shell works with them absent.
class PendingShellParts final : public IShellParts
{
public:
    void loadBundledSwitchRomHeader() override {}
    void refreshDeviceAndStorage(std::function<void()> done) override
    {
        if (done)
            done();
    }
    void startAdbBridgePoller() override {}
    void startUsbBridgeServer() override {}
    void stopUsbBridgeServer() override {}
    void loadRing60Ledger() override {}
    void persistChatSession(bool) override {}
    void noteTakerWriteToNotepad(const QString &, std::function<void()> done) override { done(); }
    void stopSpeech(std::function<void()> done) override { done(); }
    void readNotepadAloud() override {}
    QString sanitizeForSpeech(const QString &text) override { return text.trimmed(); }
    void finishAdbCommand(const QString &, const std::optional<QString> &) override {}
};
