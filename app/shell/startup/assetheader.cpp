/*
 * Recovers the language count from the first 64 bytes of an asset file and puts it into the shell
 * state. Reading and writing apply the same XOR table, so a header built by one half is decoded by
 * the other.
 */
#include "assetheader.h"

#include <QCoreApplication>
#include <QFile>

#include "assetheadertable.h"
#include "shell/state/corvanemainshellstate.h"

std::optional<quint32> AssetHeader::languageCount(const QByteArray &bytes)
{
    if (bytes.size() < AssetHeaderTable::MinBytes)
        return std::nullopt;
    quint32 count = 0;
    for (int i = 3; i >= 0; --i)
    {
        // The highest byte, at offset 15, is taken first, so the shifts leave byte 12 lowest.
        const int at = AssetHeaderTable::LanguageCountOffset + i;
        const quint8 plain = quint8(bytes.at(at)) ^ AssetHeaderTable::Key[std::size_t(at)];
        count = (count << 8) | plain;
    }
    return count;
}

QByteArray AssetHeader::scrambledHeader(const quint32 count)
{
    QByteArray bytes(AssetHeaderTable::MinBytes, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[AssetHeaderTable::LanguageCountOffset + i] = char((count >> (8 * i)) & 0xff);
    // The XOR has to follow the count's bytes, or they would be stored plain; bytes 32 to 63 lie
    // beyond the table and stay zero.
    for (std::size_t i = 0; i < AssetHeaderTable::Key.size(); ++i)
        bytes[qsizetype(i)] = char(quint8(bytes.at(qsizetype(i))) ^ AssetHeaderTable::Key[i]);
    return bytes;
}

QString AssetHeader::defaultAssetPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/data/assets/") + QLatin1StringView(AssetHeaderTable::AssetName);
}

void AssetHeader::loadBundledSwitchRomHeader(CorvaneMainShellState &state, const QString &assetPath)
{
    QFile file(assetPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const std::optional<quint32> count = languageCount(file.read(AssetHeaderTable::MinBytes));
    if (!count || !state.isShown())
        return;
    state.languageCount = qint64(*count);
    state.requestUpdate();
}
