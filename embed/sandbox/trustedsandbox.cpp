#include "trustedsandbox.h"

#include <QDir>
#include <QtLogging>

#include "privatefolder.h"

namespace
{
    // The root, then each of its folders, made one level at a time like the
    // drive's own folders: a drive that does not exist is not conjured up.
    // What already stands there is judged first, so a root that is refused
    // gets no folder made in it: only the folders of the root in use are made.
    FolderVerdict prepare(const QString &root, QString &refusedFolder)
    {
        const QStringList folders{root, root + QStringLiteral("/models"), root + QStringLiteral("/adb_bridge")};
        for (const QString &folder : folders)
        {
            const FolderVerdict verdict = JudgeFolder(folder);
            if (verdict.check == FolderCheck::Refused)
            {
                refusedFolder = folder;
                return verdict;
            }
        }
        for (const QString &folder : folders)
        {
            const FolderVerdict verdict = MakeTrustedFolder(folder);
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
