#include "common/ggufheader.h"

#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace
{
    // "GGUF", then a little-endian version and the tensor and key counts.
    constexpr char kMagic[] = {'G', 'G', 'U', 'F'};
    constexpr qint64 kHeaderBytes = 4 + 4 + 8 + 8;
    constexpr quint32 kOldestVersion = 2;
    constexpr quint32 kNewestVersion = 3;
    // Far beyond any real model; a larger count is a damaged header.
    constexpr quint64 kMaxCount = quint64(1) << 24;
}

QString GgufHeader::refusal(const QString &path)
{
    // Without blocking: a FIFO or a device named like a model is refused,
    // never waited on or read without end. A link to a model file is read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return u"It cannot be read (%1): check that the file is there and that you may read it."_s.arg(
            QString::fromLocal8Bit(std::strerror(errno)));
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
    {
        ::close(fd);
        return u"It is not a regular file (a folder, pipe or device): only a model file can be loaded."_s;
    }
    QByteArray head(kHeaderBytes, '\0');
    qint64 got = 0;
    while (got < kHeaderBytes)
    {
        const ssize_t n = ::read(fd, head.data() + got, size_t(kHeaderBytes - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    head.truncate(got);
    if (head.size() < 4 || !head.startsWith(QByteArrayView(kMagic, 4)))
        return u"It is not a GGUF model file (it does not start like one): the download may be broken or it is "
               u"another kind of file. Download it again or delete it."_s;
    if (head.size() < kHeaderBytes)
        return u"It ends inside its header: the file is incomplete. Download it again."_s;
    const quint32 version = qFromLittleEndian<quint32>(head.constData() + 4);
    if (version < kOldestVersion || version > kNewestVersion)
        return u"It is a GGUF file of version %1, which this program does not read: get the model as GGUF "
               u"version %2 or %3."_s.arg(version).arg(kOldestVersion).arg(kNewestVersion);
    const quint64 tensors = qFromLittleEndian<quint64>(head.constData() + 8);
    const quint64 keys = qFromLittleEndian<quint64>(head.constData() + 16);
    if (tensors == 0)
        return u"It holds no model weights: the file is damaged or incomplete. Download it again."_s;
    if (tensors > kMaxCount || keys > kMaxCount)
        return u"Its header is damaged (it counts %1 weights and %2 settings). Download it again."_s.arg(tensors).arg(
            keys);
    return {};
}
