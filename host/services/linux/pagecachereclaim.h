#pragma once

#include <QObject>

#include "../ramreclaim.h"

// What reclaiming memory can mean without privileges: sync(), then asking the
// kernel to drop the cached pages of the model files (POSIX_FADV_DONTNEED,
// which leaves pages other programs have mapped). It runs on a thread of its
// own; the answer comes when it ends or after the time limit, whichever is
// first, and a reclaim that runs late goes on unobserved.
class PageCacheReclaim final : public IRamReclaim
{
public:
    explicit PageCacheReclaim(int limitMs = 4500);
    void ReclaimRam(const QString &modelsFolder, std::function<void(bool finished)> done) override;

private:
    int m_limitMs;
    // Context of the answers: a reclaim still running when the host's
    // services go away answers nobody.
    QObject m_context;
};
