/*
 * Makes folders with mode 0700 and judges a folder by what lstat reports: type, owner and write
 * bits. MakeTrustedFolder makes one level and leaves the verdict to JudgeFolder, while
 * MakePrivatePath walks down every level without judging owner or mode.
 */
#include "privatefolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QFileInfo>

FolderVerdict MakeTrustedFolder(const QString &path)
{
    // EEXIST goes on to the judgement, so a file or link already standing there is Refused, not
    // Missing.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        return {FolderCheck::Missing, QString()};
    return JudgeFolder(path);
}

FolderVerdict JudgeFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // lstat: a link planted in the folder's place is judged, not its target.
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return {FolderCheck::Missing, QString()};
    if (S_ISLNK(info.st_mode))
        return {FolderCheck::Refused, QStringLiteral("it is a symbolic link")};
    if (!S_ISDIR(info.st_mode))
        return {FolderCheck::Refused, QStringLiteral("it is not a folder")};
    if (info.st_uid != ::geteuid())
        return {FolderCheck::Refused, QStringLiteral("it belongs to another user (uid %1)").arg(info.st_uid)};
    // Mode 0775 has the group write bit and is refused; 0755 passes, as reading is not checked.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {FolderCheck::Refused, QStringLiteral("others may write to it (mode %1)")
                                          .arg(QString::number(info.st_mode & 0777, 8))};
    return {FolderCheck::Trusted, QString()};
}

bool MakePrivatePath(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path));
    if (clean.isEmpty())
        return false;
    // Starting after a leading slash avoids an empty first level: "/a/b" makes "/a", then "/a/b".
    qsizetype from = clean.startsWith(u'/') ? 1 : 0;
    while (true)
    {
        const qsizetype slash = clean.indexOf(u'/', from);
        const QString level = slash < 0 ? clean : clean.left(slash);
        if (::mkdir(QFile::encodeName(level).constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash < 0)
            break;
        from = slash + 1;
    }
    // A plain file also gives EEXIST, so the result is checked here.
    return QFileInfo(clean).isDir();
}
