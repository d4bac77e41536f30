#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "shell/state/shellservices.h"
#include "mock/fakedevicechannel.h"
#include "mock/fakeshellparts.h"
#include "mock/fakeworkercontroller.h"

// Shell services made of fakes that all write to one call log. The pointers
// to the fakes stay valid as long as the shell state that owns them. A test
// that plays another host or runs real parts names their types and gives
// their makers; by default each is made on the call log.
template <typename Channel, typename Parts>
struct FakeServicesWith
{
    using MakeChannel = std::function<std::unique_ptr<Channel>()>;
    using MakeParts = std::function<std::unique_ptr<Parts>(CorvaneMainShellState &)>;

    CallLog log;
    FakeWorkerController *worker = nullptr;
    Parts *parts = nullptr;
    Channel *channel = nullptr;
    int channelsCreated = 0;

    ShellServices services()
    {
        return services([this] { return std::make_unique<Channel>(log); },
                        [this](CorvaneMainShellState &) { return std::make_unique<Parts>(log); });
    }

    ShellServices services(MakeChannel makeChannel, MakeParts makeParts)
    {
        return {
            .createWorkerController =
                [this] {
                    auto fake = std::make_unique<FakeWorkerController>(log);
                    worker = fake.get();
                    return std::unique_ptr<IWorkerController>(std::move(fake));
                },
            .createDeviceChannel =
                [this, makeChannel = std::move(makeChannel)] {
                    ++channelsCreated;
                    auto fake = makeChannel();
                    channel = fake.get();
                    return std::unique_ptr<IDeviceChannel>(std::move(fake));
                },
            .createParts =
                [this, makeParts = std::move(makeParts)](CorvaneMainShellState &state) {
                    auto fake = makeParts(state);
                    parts = fake.get();
                    return std::unique_ptr<IShellParts>(std::move(fake));
                },
        };
    }
};

using FakeServices = FakeServicesWith<FakeDeviceChannel, FakeShellParts>;
