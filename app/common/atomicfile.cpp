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
    // mkostemp makes the file with O_EXCL and mode 0600: nobody else's file,
    // nor a link, can stand in for the temporary one.
    QByteArray temporary = QFile::encodeName(path) + kTemporaryInfix + QByteArray(kTemporaryLetters, 'X');
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(error, QStringLiteral("cannot create a file in ") + folder);
    // The rename must not reach the disk before the data does.
    const bool written = writeAllBytes(fd, bytes) && ::fchmod(fd, mode_t(kPrivateFileMode)) == 0 && ::fsync(fd) == 0;
    const int writeErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed)
    {
        if (!written)
            errno = writeErrno;
        fail(error, QStringLiteral("cannot write ") + QFile::decodeName(temporary));
        ::unlink(temporary.constData());
        return false;
    }
    // rename replaces whatever name stands at `path` (a link included) and
    // leaves a link's target alone.
    if (std::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
    {
        fail(error, QStringLiteral("cannot replace ") + path);
        ::unlink(temporary.constData());
        return false;
    }
    syncFolder(folder);
    return true;
}

QStringList removeStaleTemporaries(const QString &path, const QDateTime &olderThan)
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
        struct stat status {};
        if (::lstat(QFile::encodeName(candidate).constData(), &status) != 0 || !S_ISREG(status.st_mode)
            || status.st_uid != ::geteuid())
            continue;
        if (QDateTime::fromSecsSinceEpoch(status.st_mtime) >= olderThan)
            continue;
        if (::unlink(QFile::encodeName(candidate).constData()) == 0)
            removed.append(candidate);
    }
    return removed;
}
