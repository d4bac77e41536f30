#include "common/atomicfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/regularfile.h"
#include "privatefolder.h"

namespace
{
    void syncFolder(const QString &folder)
    {
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        ::fsync(fd);
        ::close(fd);
    }

    // What mkostemp puts in place of the X's.
    constexpr char kTemporaryInfix[] = ".tmp-";
    constexpr int kTemporaryLetters = 6;

    // mkostemp makes the file with O_EXCL and mode 0600: nobody else's file,
    // nor a link, can stand in for the temporary one. It is locked while it
    // is written, so a clean-up knows a write in flight from one whose
    // process died (the lock goes with the process). A clean-up may take the
    // file between its making and the lock: then it is gone, and made anew.
    int makeLockedTemporary(const QByteArray &path, QByteArray &temporary)
    {
        for (int attempt = 0; attempt < 8; ++attempt)
        {
            temporary = path + kTemporaryInfix + QByteArray(kTemporaryLetters, 'X');
            const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
            if (fd < 0)
                return -1;
            struct stat status {};
            if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &status) == 0 && status.st_nlink > 0)
                return fd;
            ::close(fd);
        }
        errno = EAGAIN;
        return -1;
    }

    bool fail(QString *error, const QString &what)
    {
        if (error)
            *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!MakePrivatePath(folder))
        return fail(error, QStringLiteral("cannot make the folder ") + folder);
    QByteArray temporary;
    const int fd = makeLockedTemporary(QFile::encodeName(path), temporary);
    if (fd < 0)
        return fail(error, QStringLiteral("cannot create a file in ") + folder);
    // The rename must not reach the disk before the data does.
    const bool written = writeAllBytes(fd, bytes) && ::fchmod(fd, mode_t(kPrivateFileMode)) == 0 && ::fsync(fd) == 0;
    if (!written)
    {
        fail(error, QStringLiteral("cannot write ") + QFile::decodeName(temporary));
        ::unlink(temporary.constData());
        ::close(fd);
        return false;
    }
    // rename replaces whatever name stands at `path` (a link included) and
    // leaves a link's target alone. The lock is held until it is done.
    if (std::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
    {
        fail(error, QStringLiteral("cannot replace ") + path);
        ::unlink(temporary.constData());
        ::close(fd);
        return false;
    }
    ::close(fd); // the data is on the disk already (fsync above)
    syncFolder(folder);
    return true;
}

QStringList removeStaleTemporaries(const QString &path)
{
    const QFileInfo target(path);
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(target.fileName() + QLatin1String(kTemporaryInfix))
        + QStringLiteral("[A-Za-z0-9]{%1}").arg(kTemporaryLetters)));
    QStringList removed;
    const QDir folder = target.absoluteDir();
    const QStringList names = folder.entryList({target.fileName() + QLatin1String(kTemporaryInfix) + u'*'},
                                               QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString &name : names)
    {
        if (!pattern.match(name).hasMatch())
            continue;
        const QString candidate = folder.filePath(name);
        const QByteArray encoded = QFile::encodeName(candidate);
        // Never through a link, never waiting on a FIFO.
        const int fd = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat status {};
        struct stat standing {};
        // A write in flight holds its lock; the file is removed only while
        // this lock is held, and only if it is still the file at the name.
        const bool orphan = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid()
                            && ::flock(fd, LOCK_EX | LOCK_NB) == 0
                            && ::lstat(encoded.constData(), &standing) == 0 && standing.st_ino == status.st_ino
                            && standing.st_dev == status.st_dev;
        if (orphan && ::unlink(encoded.constData()) == 0)
            removed.append(candidate);
        ::close(fd);
    }
    return removed;
}
