// Writes the bundled asset "cv_g72_core.dat": a scrambled 64-byte header
// carrying the language count the top bar shows, then the asset's body.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "shell/startup/assetheader.h"

namespace
{
    // Languages the UI's texts come in.
    constexpr quint32 BundledLanguageCount = 32;
}

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    const QByteArray header = AssetHeader::scrambledHeader(BundledLanguageCount);
    return (file.write(header) == header.size()) ? 0 : 1;
}
