#include "common/atomicfile.h"

#include <cstdio>

#include <QFile>
#include <QFileInfo>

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
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!MakePrivatePath(folder))
        return false;
    // mkostemp makes the file with O_EXCL and mode 0600: nobody else's file,
    // nor a link, can stand in for the temporary one.
    QByteArray temporary = QFile::encodeName(path) + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // The rename must not reach the disk before the data does.
    const bool written = writeAllBytes(fd, bytes) && ::fchmod(fd, mode_t(kPrivateFileMode)) == 0 && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    // rename replaces whatever name stands at `path` (a link included) and
    // leaves a link's target alone.
    if (!written || !closed || std::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
    {
        ::unlink(temporary.constData());
        return false;
    }
    syncFolder(folder);
    return true;
}
