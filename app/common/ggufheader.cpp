#include "common/ggufheader.h"

#include <QFile>
#include <QtEndian>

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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return u"It cannot be read (%1): check that the file is there and that you may read it."_s.arg(
            file.errorString());
    const QByteArray head = file.read(kHeaderBytes);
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
