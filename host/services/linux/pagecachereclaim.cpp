/*
 * Asks the kernel to forget cached file pages on a worker thread and answers the caller once. The
 * worker's end and a timer race to answer, and both are delivered on the thread of m_context, so
 * the shared callback needs no lock.
 */
#include "pagecachereclaim.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include <QDirIterator>
#include <QFile>
#include <QThread>
#include <QTimer>

namespace
{
    // The sync comes first because the kernel does not drop pages that are still to be written.
    void DropCachedPages(const QString &folder)
    {
        ::sync();
        QDirIterator files(folder, QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext())
        {
            // O_NONBLOCK keeps a FIFO from stalling the open, and O_NOFOLLOW refuses a link put in
            // place since the listing.
            const int fd = ::open(QFile::encodeName(files.next()).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0)
                continue;
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
}

PageCacheReclaim::PageCacheReclaim(int limitMs)
    : m_limitMs(limitMs)
{
}

void PageCacheReclaim::ReclaimRam(const QString &modelsFolder, std::function<void(bool finished)> done)
{
    // Whichever of the end and the limit comes first answers.
    auto answer = std::make_shared<std::function<void(bool)>>(std::move(done));
    const auto once = [answer](bool finished) {
        // Emptying the shared callback before running it turns the later of the two signals into a
        // no-op.
        if (auto run = std::exchange(*answer, nullptr))
            run(finished);
    };
    QThread *worker = QThread::create(DropCachedPages, modelsFolder);
    QObject::connect(worker, &QThread::finished, &m_context, [once] { once(true); });
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    QTimer::singleShot(m_limitMs, &m_context, [once] { once(false); });
    worker->start();
}
