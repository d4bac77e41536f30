#pragma once

#include <functional>

#include "../sandbox.h"
#include "sandboxroot.h"

// The sandbox on the drive layout of this machine (DriveLayoutFromEnvironment
// unless a test hands in its own), by the shared rule of ResolveTrustedSandbox:
// folders made private (0700), a folder another account could change refused
// for the home folder's, and no sandbox (an empty root) when neither is safe.
class DriveSandbox final : public ISandbox
{
public:
    using LayoutSource = std::function<DriveLayout()>;

    explicit DriveSandbox(LayoutSource layout = DriveLayoutFromEnvironment);
    QString ResolveSandboxRoot() const override;

private:
    LayoutSource m_layout;
};
