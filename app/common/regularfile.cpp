/*
 * Reads, opens, writes and renames data files with plain POSIX calls, trusting what a descriptor
 * says over what its path said earlier. The reader checks the path, opens it, checks the
 * descriptor again and then reads up to the cap; the two openers go straight to a non-blocking
 * open and check the type afterwards. Failures come back as values: a refusal with a reason, an
 * empty optional or false. The one piece of shared state is the test seam, which the reader calls
 * between its steps.
 */
#include "common/regularfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "privatefolder.h"

namespace
{
    QString errnoText(int error)
    {
        return QString::fromLocal8Bit(std::strerror(error));
    }

    RegularFileRead refused(FileRefusal refusal, QString reason)
    {
        RegularFileRead read;
        read.refusal = refusal;
        read.reason = std::move(reason);
        return read;
    }

    RegularFileRead tooLarge(qint64 maxBytes)
    {
        return refused(FileRefusal::TooLarge, QStringLiteral("larger than %1 bytes").arg(maxBytes));
    }

    // The static is built on first use and starts as an empty function, which passMoment tests
    // for. No lock guards it, so set it while no other thread is reading.
    std::function<void(ReadMoment, const QString &)> &readSeam()
    {
        static std::function<void(ReadMoment, const QString &)> seam;
        return seam;
    }

    void passMoment(ReadMoment moment, const QString &path)
    {
        if (readSeam())
            readSeam()(moment, path);
    }

    // Closes the descriptor when the read is over, on every path.
    struct Descriptor
    {
        int fd = -1;
        ~Descriptor()
        {
            if (fd >= 0)
                ::close(fd);
        }
    };
}

void setRegularFileReadSeam(std::function<void(ReadMoment, const QString &)> seam)
{
    readSeam() = std::move(seam);
}

RegularFileRead readRegularFile(const QString &path, qint64 maxBytes, LinkRule links)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat before {};
    // Judged before opening: opening some devices already does something.
    const int statResult = links == LinkRule::Refuse ? ::lstat(name.constData(), &before)
                                                     : ::stat(name.constData(), &before);
    if (statResult != 0)
    {
        // Saved at once, because the lstat below may overwrite errno.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
        {
            // A dangling link is not nothing: it was put there.
            struct stat link {};
            // This matters for LinkRule::Follow, where stat went through the link and failed.
            // Under Refuse the first lstat would have seen the link itself.
            if (::lstat(name.constData(), &link) == 0 && S_ISLNK(link.st_mode))
                return refused(FileRefusal::Link, QStringLiteral("a link to nothing"));
            return refused(FileRefusal::Missing, {});
        }
        return refused(FileRefusal::Unreadable, errnoText(error));
    }
    // Can hold only after lstat, since stat describes the target of a link.
    if (S_ISLNK(before.st_mode))
        return refused(FileRefusal::Link, QStringLiteral("a symbolic link"));
    if (!S_ISREG(before.st_mode))
        return refused(FileRefusal::NotRegular, QStringLiteral("not a regular file"));
    if (before.st_size > maxBytes)
        return tooLarge(maxBytes);

    passMoment(ReadMoment::Judged, path);
    // O_NONBLOCK: should the path have been swapped for a FIFO since the
    // check, the open still returns at once and the check below refuses it.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == LinkRule::Refuse ? O_NOFOLLOW : 0);
    Descriptor file{::open(name.constData(), flags)};
    if (file.fd < 0)
    {
        const int error = errno;
        // O_NOFOLLOW reports a link at the end of the path as ELOOP, so a link swapped in after
        // the lstat is still refused as one.
        if (error == ELOOP)
            return refused(FileRefusal::Link, QStringLiteral("a symbolic link"));
        if (error == ENOENT)
            return refused(FileRefusal::Missing, {});
        return refused(FileRefusal::Unreadable, errnoText(error));
    }
    // The path may name another file by now. Type and size are taken again from the descriptor,
    // which stays with the file that was opened.
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0)
        return refused(FileRefusal::Unreadable, errnoText(errno));
    if (!S_ISREG(opened.st_mode))
        return refused(FileRefusal::NotRegular, QStringLiteral("not a regular file"));
    if (opened.st_size > maxBytes)
        return tooLarge(maxBytes);

    passMoment(ReadMoment::Opened, path);
    // One byte past the cap tells a file that grew while it was read, or one
    // whose size the system does not know (it says 0).
    RegularFileRead read;
    // A 10-byte file gets an 11-byte buffer: the first read brings 10 bytes, the next one asks for
    // the spare byte, gets 0 and ends the loop without growing the buffer.
    read.bytes.resize(qsizetype(opened.st_size) + 1);
    qint64 got = 0;
    for (;;)
    {
        if (got == read.bytes.size())
        {
            if (got > maxBytes)
                return tooLarge(maxBytes);
            // Growth stops at one byte past the cap. With a cap of 10000, a file reported as 0
            // bytes goes from a buffer of 1 to 4098 and then 10001. As `got` is at most the cap
            // here, the buffer gains at least one byte, so read is not asked for zero bytes, which
            // would look like the end of the file.
            read.bytes.resize(qsizetype(qMin<qint64>(maxBytes + 1, got * 2 + 4096)));
        }
        const ssize_t n = ::read(file.fd, read.bytes.data() + got, size_t(read.bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refused(FileRefusal::Unreadable, errnoText(errno));
        if (n == 0)
            break;
        got += n;
        // A file of exactly `maxBytes` passes; one byte more is refused and nothing of it is
        // returned.
        if (got > maxBytes)
            return tooLarge(maxBytes);
    }
    read.bytes.truncate(qsizetype(got));
    return read;
}

std::optional<int> openPrivateRegularFileForWriting(const QString &path, bool truncate, QString *error)
{
    const auto fail = [error](const QString &text) -> std::optional<int> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    const QByteArray name = QFile::encodeName(path);
    // O_TRUNC is left out on purpose: emptying waits until the descriptor is known to be a regular
    // file and its mode has been set.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          mode_t(kPrivateFileMode));
    // A FIFO without a reader ends up here, as a non-blocking open for writing fails with ENXIO
    // instead of waiting.
    if (fd < 0)
    {
        const int code = errno;
        return fail(code == ELOOP ? QStringLiteral("%1 is a symbolic link").arg(path)
                                  : QStringLiteral("cannot open %1: %2").arg(path, errnoText(code)));
    }
    struct stat opened {};
    QString problem;
    // The steps run in order and the first failure skips the rest. fchmod is needed because the
    // mode given to open counts only for a new file. O_NONBLOCK was there for the open alone and
    // is cleared last, so the caller gets an ordinary blocking descriptor.
    if (::fstat(fd, &opened) != 0)
        problem = QStringLiteral("cannot open %1: %2").arg(path, errnoText(errno));
    else if (!S_ISREG(opened.st_mode))
        problem = QStringLiteral("%1 is not a regular file").arg(path);
    else if (::fchmod(fd, mode_t(kPrivateFileMode)) != 0 || (truncate && ::ftruncate(fd, 0) != 0))
        problem = QStringLiteral("cannot prepare %1: %2").arg(path, errnoText(errno));
    else if (const int status = ::fcntl(fd, F_GETFL); status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
        problem = QStringLiteral("cannot prepare %1: %2").arg(path, errnoText(errno));
    // The text is built before close runs, so close cannot change the errno it was made from.
    if (!problem.isEmpty())
    {
        ::close(fd);
        return fail(problem);
    }
    // The caller owns the descriptor from here on and has to close it.
    return fd;
}

// Unlike openPrivateRegularFileForWriting, this leaves the mode of an existing file alone, keeps
// O_NONBLOCK on the descriptor and gives no reason on failure. The caller closes the result.
std::optional<int> openRegularFileDescriptor(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          mode_t(kPrivateFileMode));
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

bool writeAllBytes(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size())
    {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure too, since retrying it could loop forever. The first `done`
        // bytes are already written by then.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

std::optional<PathKind> inspectPath(const QString &path)
{
    struct stat info {};
    // Every lstat failure gives nothing, so a folder that may not be searched looks the same as a
    // missing file.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return PathKind{.regular = S_ISREG(info.st_mode), .size = qint64(info.st_size)};
}

namespace
{
    // Renames without replacing: renameat2's RENAME_NOREPLACE where the file
    // system has it, else a hard link (which fails on an existing name) and
    // an unlink of the old name.
    bool renameNoReplace(const QByteArray &from, const QByteArray &to)
    {
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return true;
        // Only these two errors lead to the fallback. Others, such as EEXIST, are the answer and
        // stay in errno, where moveAside reads them.
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        if (::link(from.constData(), to.constData()) != 0)
            return false;
        ::unlink(from.constData());
        return true;
    }
}

std::optional<QString> moveAside(const QString &path, const QString &tag)
{
    const QByteArray from = QFile::encodeName(path);
    const QString base = path + u'.' + tag;
    // With the tag `bad`, `x` is tried as `x.bad`, `x.bad-2` and so on up to `x.bad-100`. Only a
    // taken name leads to another try.
    for (int attempt = 1; attempt <= 100; ++attempt)
    {
        const QString to = attempt == 1 ? base : base + QStringLiteral("-%1").arg(attempt);
        // Nothing asks beforehand whether the name is free: the rename itself finds out, leaving
        // no gap in which another process could take it.
        if (renameNoReplace(from, QFile::encodeName(to)))
            return to;
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

bool makePrivateFolder(const QString &path)
{
    return MakePrivatePath(path);
}
