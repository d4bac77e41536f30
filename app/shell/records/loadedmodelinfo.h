#pragma once

#include <QString>

// The loaded main model, built whole from a `loaded` reply.
struct LoadedModelInfo
{
    QString filePath {};
    QString modelDesc {};
    bool odirectEnabled = false;
    qint64 odirectActiveFds = 0;
    double paramsBillions = 0.0;
    double coldMoeExpertsMb = 0.0;
    double hotBackboneMb = 0.0;
    qint64 nLayers = 0;
    qint64 nExperts = 0;
    qint64 nExpertUsed = 0;
    double loadTimeMs = 0.0;
    double rssAfterLoadMb = 0.0;
    double moeBloatMb = 0.0;
    QString device {};  // the GPUs the layers went to; empty: the CPU alone
    qint64 deviceLayers = 0;
    qint64 deviceLayersTotal = 0;
};
