#pragma once

#include "../diskspace.h"

// statvfs of the path: blocks available to unprivileged users and the total.
class LinuxDiskSpace final : public IDiskSpace
{
public:
    DiskFigures QueryDiskSpace(const QString &path) const override;
};
