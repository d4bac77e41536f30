#pragma once

#include <functional>

#include "../sandbox.h"
#include "../sandboxroot.h"

// The sandbox on the drive layout of this machine (DriveLayoutFromEnvironment
// unless a test hands in its own). The folders are made private (0700) when
// created; a folder the user made with wider rights is left as it is, with a
// warning.
class DriveSandbox final : public ISandbox
{
public:
    using LayoutSource = std::function<DriveLayout()>;

    explicit DriveSandbox(LayoutSource layout = DriveLayoutFromEnvironment);
    QString ResolveSandboxRoot() const override;

private:
    LayoutSource m_layout;
};
