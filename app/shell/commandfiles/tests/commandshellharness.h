#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include "commandfiles/commandfilepoller.h"
#include "commandhostchannel.h"
#include "mock/fakeservices.h"
#include "shell/state/corvanemainshellstate.h"

// The real command-file poller; the other parts recorded as the shell's tests
// do. A test that runs more real parts derives and wires them in the two
// overridable calls.
class PollerParts : public IShellParts
{
public:
    PollerParts(CorvaneMainShellState &state, CallLog &log, CommandFilePoller::Settings settings)
        : fake(log)
        , poller(state, settings)
    {
    }

    void loadBundledSwitchRomHeader() final {}
    void refreshDeviceAndStorage(std::function<void()> done) override { fake.refreshDeviceAndStorage(std::move(done)); }
    void startAdbBridgePoller() final { poller.startAdbBridgePoller(); }
    void startUsbBridgeServer() final {}
    void stopUsbBridgeServer() final {}
    void loadRing60Ledger() final {}
    void persistChatSession(bool alsoWriteReport) override { fake.persistChatSession(alsoWriteReport); }
    void noteTakerWriteToNotepad(const QString &text, std::function<void()> done) final
    {
        fake.noteTakerWriteToNotepad(text, std::move(done));
    }
    void stopSpeech(std::function<void()> done) final { fake.stopSpeech(std::move(done)); }
    void readNotepadAloud() final {}
    QString sanitizeForSpeech(const QString &text) final { return text; }
    void finishAdbCommand(const QString &status, const std::optional<QString> &errorText) final
    {
        poller.finishAdbCommand(status, errorText);
    }

    FakeShellParts fake;
    CommandFilePoller poller;
};

// A started shell whose sandbox is a temporary folder, with the fake worker,
// the scripted command host (`channel`) and `Parts` built as
// `Parts(state, log, settings)`. `beforeStart` lays out the sandbox before
// the shell starts.
template <typename Parts = PollerParts>
struct CommandShellHarness : FakeServicesWith<CommandHostChannel, Parts>
{
    explicit CommandShellHarness(CommandFilePoller::Settings settings,
                                 const std::function<void(const QString &sandbox)> &beforeStart = {})
    {
        if (beforeStart)
            beforeStart(dir.path());
        state = std::make_unique<CorvaneMainShellState>(this->services(
            [] { return std::make_unique<CommandHostChannel>(); },
            [this, settings](CorvaneMainShellState &s) { return std::make_unique<Parts>(s, this->log, settings); }));
        state->setSandboxDir(dir.path());
        state->deviceChannel();
        state->start(); // the refresh
    }

    bool waitForResults(qsizetype count, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return this->channel->results.size() >= count; }, timeoutMs);
    }
    nlohmann::ordered_json result(qsizetype index) const
    {
        return nlohmann::ordered_json::parse(this->channel->results.at(index).toStdString());
    }

    QTemporaryDir dir;
    std::unique_ptr<CorvaneMainShellState> state;
};
