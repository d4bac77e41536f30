#pragma once

#include <QByteArrayList>
#include <QString>

namespace Embed
{
    // What the view controller needs to start a UI module.
    struct Project
    {
        QString assetsPath;      // the module's asset folder
        QString icuDataPath;     // kept for layout fidelity; Qt brings its own ICU
        QString modulePath;      // the compiled UI module
        QByteArrayList entryArguments;   // UTF-8, handed to the module's entry

        // The layout the host ships inside its data folder: the asset folder
        // "assets", "icudtl.dat" and the module "libapp.so".
        static Project inDataFolder(const QString &dataFolder, const QByteArrayList &entryArguments);
    };
}
