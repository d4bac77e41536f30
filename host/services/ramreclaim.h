#pragma once

#include <functional>

#include <QString>

// Frees what an unprivileged user may free: dirty pages written out and the
// page cache of the model files dropped.
class IRamReclaim
{
public:
    virtual ~IRamReclaim() = default;
    // Returns at once; `done` runs on the caller's thread once the work has
    // ended or its time limit has passed, whichever comes first.
    virtual void ReclaimRam(const QString &modelsFolder, std::function<void()> done) = 0;
};
