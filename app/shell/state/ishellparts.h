#pragma once

#include <functional>
#include <optional>

#include <QString>

// The parts of the shell that its start-up, teardown and chat roads call but
// that live in their own folders: the asset header, the device refresh, the
// command-file poller, the loopback bridge, the ring ledger, the session file
// and report, the notepad and speech. Each call returns at once; what it
// starts finishes later on the event loop (a `done` callback runs then).
class IShellParts
{
public:
    virtual ~IShellParts() = default;

    // Reads the language count from the bundled asset header.
    virtual void loadBundledSwitchRomHeader() = 0;
    // Device figures and sandbox folder from the host, then plugin
    // preferences, session restore, models scan and APP_START; `done` runs
    // once the whole chain has finished.
    virtual void refreshDeviceAndStorage(std::function<void()> done = {}) = 0;
    // Polls the command-file exchange every 500 ms.
    virtual void startAdbBridgePoller() = 0;
    // The loopback bridge on 127.0.0.1:8072.
    virtual void startUsbBridgeServer() = 0;
    virtual void stopUsbBridgeServer() = 0;
    // Reads the ring ledger once.
    virtual void loadRing60Ledger() = 0;

    // Saves the chat session file, with the telemetry report when asked.
    virtual void persistChatSession(bool alsoWriteReport) = 0;
    // Writes a finished answer to the notepad.
    virtual void noteTakerWriteToNotepad(const QString &text, std::function<void()> done) = 0;
    // Ends a running read-aloud.
    virtual void stopSpeech(std::function<void()> done) = 0;
    virtual void readNotepadAloud() = 0;
    // The text of a turn as the speech synthesizer should read it.
    virtual QString sanitizeForSpeech(const QString &text) = 0;
    // Answers the command-file command in flight ("ok" or "error").
    virtual void finishAdbCommand(const QString &status, const std::optional<QString> &errorText) = 0;
};
