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
    // ended (true) or its time limit has passed (false), whichever comes first.
    virtual void ReclaimRam(const QString &modelsFolder, std::function<void(bool finished)> done) = 0;
};
