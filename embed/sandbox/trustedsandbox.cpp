#include "trustedsandbox.h"

#include <QDir>
#include <QFileInfo>
#include <QtLogging>

#include "privatefolder.h"

namespace
{
    // The models folder may be a link to a folder elsewhere (models on a
    // larger disk): the link lies in the trusted root, which only this
    // account can change, so the folder it leads to is judged in its place.
    // A link to nothing is refused as before.
    FolderVerdict judgeModelsFolder(const QString &folder, bool make)
    {
        const QFileInfo standing(folder);
        if (!standing.isSymLink())
            return make ? MakeTrustedFolder(folder) : JudgeFolder(folder);
        const QString target = standing.canonicalFilePath();
        if (target.isEmpty())
            return {FolderCheck::Refused, QStringLiteral("it is a symbolic link to nothing")};
        return JudgeFolder(target);
    }

    // The root, then each of its folders, made one level at a time like the
    // drive's own folders: a drive that does not exist is not conjured up.
    // What already stands there is judged first, so a root that is refused
    // gets no folder made in it: only the folders of the root in use are made.
    FolderVerdict prepare(const QString &root, QString &refusedFolder)
    {
        const QString models = root + QStringLiteral("/models");
        const QStringList folders{root, models, root + QStringLiteral("/adb_bridge")};
        for (const QString &folder : folders)
        {
            const FolderVerdict verdict = folder == models ? judgeModelsFolder(folder, false) : JudgeFolder(folder);
            if (verdict.check == FolderCheck::Refused)
            {
                refusedFolder = folder;
                return verdict;
            }
        }
        for (const QString &folder : folders)
        {
            const FolderVerdict verdict = folder == models ? judgeModelsFolder(folder, true) : MakeTrustedFolder(folder);
            if (verdict.check != FolderCheck::Trusted)
            {
                refusedFolder = folder;
                return verdict;
            }
        }
        return {FolderCheck::Trusted, QString()};
    }
}

TrustedSandbox ResolveTrustedSandbox(const DriveLayout &drives)
{
    TrustedSandbox result;
    QStringList candidates {SandboxRootFor(drives)};
    const QString systemRoot = SandboxRootFor({QString(), drives.systemDrive});
    if (systemRoot != candidates.first())
        candidates.append(systemRoot);

    for (const QString &root : candidates)
    {
        QString folder;
        const FolderVerdict verdict = prepare(root, folder);
        if (verdict.check != FolderCheck::Refused)
        {
            result.root = root;
            return result;
        }
        const QString line = QStringLiteral("sandbox folder %1 refused: %2").arg(folder, verdict.reason);
        qWarning("corvane: %s", qUtf8Printable(line));
        result.refusals.append(line);
    }
    qWarning("corvane: no trusted sandbox folder; nothing is kept on disk");
    return result;
}
