#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

class CorvaneMainShellState;

// The language count shown in the top bar, read from the scrambled header of
// the bundled asset "assets/cv_g72_core.dat".
namespace AssetHeader
{
    // Nothing for fewer than 64 bytes; otherwise the unsigned little-endian
    // 32-bit value at bytes 12..15 after unscrambling the first 32 bytes.
    std::optional<quint32> languageCount(const QByteArray &bytes);
    // The scrambled form of a header carrying `count` (what the build writes).
    QByteArray scrambledHeader(quint32 count);

    // The asset in the module's asset folder beside the host: data/assets.
    QString defaultAssetPath();

    // Sets `languageCount` and redraws when the asset is readable and the
    // shell is still shown; any failure leaves everything as it was.
    void loadBundledSwitchRomHeader(CorvaneMainShellState &state, const QString &assetPath);
}
