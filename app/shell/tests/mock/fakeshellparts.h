/*
 * Turns calls on the shell's parts into lines of text in a CallLog that the test owns. For a
 * recorded call the order is fixed: the line is logged, then onCall runs with it, and then the
 * caller's completion callback, if it has one, is run or stored. State that onCall changes, such
 * as holdCallbacks, therefore already counts for the callback of that same call. The log is held
 * by reference, so it must outlive this object.
 */
#pragma once

#include <functional>

#include "shell/state/ishellparts.h"
#include "mock/calllog.h"

// Records each part the shell starts or stops; `onCall` lets a test look at
// the state at the moment of a call (or make the call fail). Callbacks run at
// once unless `holdCallbacks` keeps them for the test to run.
class FakeShellParts final : public IShellParts
{
public:
    explicit FakeShellParts(CallLog &log)
        : m_log(log)
    {
    }

    std::function<void(const QString &call)> onCall;
    bool holdCallbacks = false;
    // Kept in the order of the calls; nothing here runs or removes an entry.
    QList<std::function<void()>> heldCallbacks;

    void loadBundledSwitchRomHeader() override { record(QStringLiteral("parts.loadBundledSwitchRomHeader")); }
    void refreshDeviceAndStorage(std::function<void()> done) override
    {
        record(QStringLiteral("parts.refreshDeviceAndStorage"));
        // An empty `done` is accepted here and adds nothing to heldCallbacks.
        if (done)
            later(std::move(done));
    }
    void startAdbBridgePoller() override { record(QStringLiteral("parts.startAdbBridgePoller")); }
    void startUsbBridgeServer() override { record(QStringLiteral("parts.startUsbBridgeServer")); }
    void stopUsbBridgeServer() override { record(QStringLiteral("parts.stopUsbBridgeServer")); }
    void loadRing60Ledger() override { record(QStringLiteral("parts.loadRing60Ledger")); }
    void persistChatSession(bool alsoWriteReport) override
    {
        record(alsoWriteReport ? QStringLiteral("parts.persistChatSession(report)")
                               : QStringLiteral("parts.persistChatSession"));
    }
    void noteTakerWriteToNotepad(const QString &text, std::function<void()> done) override
    {
        record(QStringLiteral("parts.noteTakerWriteToNotepad(%1)").arg(text));
        later(std::move(done));
    }
    void stopSpeech(std::function<void()> done) override
    {
        record(QStringLiteral("parts.stopSpeech"));
        later(std::move(done));
    }
    void readNotepadAloud() override { record(QStringLiteral("parts.readNotepadAloud")); }
    // Leaves no line in the log; " hi " comes back as "hi".
    QString sanitizeForSpeech(const QString &text) override { return text.trimmed(); }
    void finishAdbCommand(const QString &status, const std::optional<QString> &errorText) override
    {
        // A missing error is written as "-", so status "ok" without one gives
        // "parts.finishAdbCommand(ok,-)".
        record(QStringLiteral("parts.finishAdbCommand(%1,%2)").arg(status, errorText.value_or(QStringLiteral("-"))));
    }

private:
    void record(const QString &call)
    {
        m_log.add(call);
        if (onCall)
            onCall(call);
    }
    void later(std::function<void()> done)
    {
        if (holdCallbacks)
            heldCallbacks.append(std::move(done));
        else
            done();
    }

    CallLog &m_log;
};
