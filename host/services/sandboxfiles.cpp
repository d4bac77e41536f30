/*
 * Replaces, removes and takes files by path. Taking goes in a fixed order: check the folder, open
 * the file, judge the opened descriptor, read, close, and only then remove.
 */
#include "sandboxfiles.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QSaveFile>

#include "privatefolder.h"

namespace
{
    bool IsSymbolicLink(const QByteArray &path)
    {
        // lstat looks at the link itself. A path that does not exist counts as no link, so a new
        // file can be written.
        struct stat status {};
        return ::lstat(path.constData(), &status) == 0 && S_ISLNK(status.st_mode);
    }
}

bool WriteFileAtomically(const QString &path, const QByteArray &bytes)
{
    if (IsSymbolicLink(QFile::encodeName(path)))
        return false;
    QSaveFile file(path);
    // Never fall back to writing in place: that is the torn file this avoids.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // QSaveFile carries over the permissions of an existing file, so only a new one needs them
    // set.
    if (!QFileInfo::exists(path))
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // After a short write commit() is skipped; the temporary file is discarded and the old content
    // stays.
    return file.write(bytes) == bytes.size() && file.commit();
}

bool RemovePlainFile(const QString &path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

bool ReadOpenFileStatus(int fd, struct stat &status)
{
    return ::fstat(fd, &status) == 0;
}

QByteArray TakeCommandFile(const QString &path, const std::function<bool(const QString &)> &remove,
                           const OpenFileStatus &statusOf)
{
    // Whoever may change the folder may swap the file under us.
    if (MakeTrustedFolder(QFileInfo(path).path()).check != FolderCheck::Trusted)
        return {};

    // O_NONBLOCK keeps a pipe without a writer from blocking the open; O_NOFOLLOW makes a link at
    // the path fail.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat status {};
    if (!statusOf(fd, status) || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
    {
        ::close(fd);
        return {};
    }

    // Read up to one byte past the limit: the file may have grown since fstat.
    QByteArray content;
    bool tooLarge = status.st_size > CommandFileLimitBytes;
    char chunk[64 * 1024];
    while (!tooLarge)
    {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // A signal interrupted the read before any data came; try again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        content.append(chunk, got);
        tooLarge = content.size() > CommandFileLimitBytes;
    }
    ::close(fd);
    remove(path);
    return tooLarge ? QByteArray() : content;
}
