/*
 * Derives the companion's fixed paths from the user's generic data location, creates missing
 * folders with owner-only access and empties the spool file in place.
 */
#include "companionpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

using namespace Qt::Literals::StringLiterals;

namespace
{
    constexpr QFileDevice::Permissions PrivateFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

    bool makePrivateFolder(const QString &path)
    {
        if (QFileInfo(path).isDir())
            return true;
        const QFileInfo info(path);
        if (!QDir().mkpath(info.absolutePath()))
            return false;
        // The parents must exist first, because mkdir creates just the last level. The second
        // isDir check accepts a folder that another process created in the meantime.
        return QDir().mkdir(path, PrivateFolder) || QFileInfo(path).isDir();
    }
}

QString CompanionPaths::dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/corvane-companion"_s;
}

QString CompanionPaths::modelsFolder()
{
    return dataFolder() + u"/models"_s;
}

QString CompanionPaths::spoolFolder()
{
    return dataFolder() + u"/adb_bridge"_s;
}

QString CompanionPaths::spoolFile()
{
    return spoolFolder() + u"/corvane_brain_spool.tmp"_s;
}

bool CompanionPaths::ensureFolder(const QString &folder)
{
    const QString root = dataFolder();
    // The added slash keeps a sibling whose name merely begins with the root's name from counting
    // as inside it.
    const bool insideRoot = (folder == root) || folder.startsWith(root + u'/');
    if (insideRoot && !makePrivateFolder(root))
        return false;
    return (folder == root) || makePrivateFolder(folder);
}

void CompanionPaths::emptySpoolFile(const QString &path)
{
    QFile spool(path);
    if (!path.isEmpty() && spool.exists())
        spool.resize(0);
}
