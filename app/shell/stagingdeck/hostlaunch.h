#pragma once

#include <optional>

#include <QString>

class CorvaneMainShellState;
struct DeviceReply;

// The staging deck's host launches: one device call per tap (never
// serialised), then a device refresh whatever the host said, then the reply
// as the status line and a short notice, or the failure as a notice.
namespace HostLaunch
{
    void launchHostEnv(CorvaneMainShellState &state, const QString &target, std::optional<bool> enable = std::nullopt);

    // The last step, once the refresh has finished. Public so tests can feed
    // replies the fake channel cannot carry.
    void applyLaunchReply(CorvaneMainShellState &state, const DeviceReply &reply);
}
