#pragma once

#include <QString>

// The loaded secondary model, built whole from a `proxy_loaded` reply.
struct LoadedProxyInfo
{
    QString filePath {};
    double paramsBillions = 0.0;
    double rssAfterLoadMb = 0.0;
};
