/*
 * Turns two environment variables into the sandbox path; it looks at the disk but makes no folder.
 */
#include "sandboxroot.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

DriveLayout DriveLayoutFromEnvironment()
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    DriveLayout drives;
    drives.dataDrive = environment.value(QStringLiteral("CORVANE_DRIVE_D"));
    drives.systemDrive = environment.value(QStringLiteral("CORVANE_DRIVE_C"));
    // A variable set to an empty text counts as unset.
    if (drives.systemDrive.isEmpty())
        drives.systemDrive = QDir::homePath();
    return drives;
}

QString SandboxRootFor(const DriveLayout &drives)
{
    // ResolveTrustedSandbox passes an empty data drive to get the system drive's root.
    const bool hasDataDrive = !drives.dataDrive.isEmpty() && QFileInfo(drives.dataDrive).isDir();
    const QString drive = hasDataDrive ? drives.dataDrive : drives.systemDrive;
    return QDir::cleanPath(QDir::fromNativeSeparators(drive) + QLatin1Char('/') + QLatin1String(SandboxFolderName));
}
