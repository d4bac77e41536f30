#pragma once

#include "shell/state/shellservices.h"
#include "mock/fakedevicechannel.h"
#include "mock/fakeshellparts.h"
#include "mock/fakeworkercontroller.h"

// Shell services made of fakes that all write to one call log. The pointers
// to the fakes stay valid as long as the shell state that owns them.
struct FakeServices
{
    CallLog log;
    FakeWorkerController *worker = nullptr;
    FakeShellParts *parts = nullptr;
    FakeDeviceChannel *channel = nullptr;
    int channelsCreated = 0;

    ShellServices services()
    {
        return {
            .createWorkerController =
                [this] {
                    auto fake = std::make_unique<FakeWorkerController>(log);
                    worker = fake.get();
                    return std::unique_ptr<IWorkerController>(std::move(fake));
                },
            .createDeviceChannel =
                [this] {
                    ++channelsCreated;
                    auto fake = std::make_unique<FakeDeviceChannel>(log);
                    channel = fake.get();
                    return std::unique_ptr<IDeviceChannel>(std::move(fake));
                },
            .createParts =
                [this](CorvaneMainShellState &) {
                    auto fake = std::make_unique<FakeShellParts>(log);
                    parts = fake.get();
                    return std::unique_ptr<IShellParts>(std::move(fake));
                },
        };
    }
};
