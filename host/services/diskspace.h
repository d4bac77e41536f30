#pragma once

#include <QString>
#include <QtTypes>

struct DiskFigures
{
    qint64 freeBytes = 0;    // available to the calling user
    qint64 totalBytes = 0;
};

// Space of the file system that holds a path; zeros when the query fails.
class IDiskSpace
{
public:
    virtual ~IDiskSpace() = default;
    virtual DiskFigures QueryDiskSpace(const QString &path) const = 0;
};
