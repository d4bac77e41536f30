#include "drivesandbox.h"

#include <sys/stat.h>

#include <cerrno>

#include <QFile>
#include <QtLogging>

namespace
{
    void makePrivateFolder(const QString &path)
    {
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0700) == 0 || errno != EEXIST)
            return;
        struct stat info {};
        if (::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 077) != 0)
            qWarning("corvane_os: sandbox folder %s is open to other users (mode %o)", native.constData(),
                     static_cast<unsigned>(info.st_mode & 0777));
    }
}

DriveSandbox::DriveSandbox(LayoutSource layout)
    : m_layout(std::move(layout))
{
}

QString DriveSandbox::ResolveSandboxRoot() const
{
    const QString root = SandboxRootFor(m_layout());
    // Made one level at a time, like the drive's own folders: a drive folder
    // that does not exist is not conjured up.
    makePrivateFolder(root);
    makePrivateFolder(root + QStringLiteral("/models"));
    makePrivateFolder(root + QStringLiteral("/adb_bridge"));
    return root;
}
