#pragma once

#include <QList>
#include <QString>

#include "shell/presets/glyphword.h"

// The analysis result of one turn, built whole from a `stage12_done` reply.
struct Stage12Telemetry
{
    double stage1Ms = 0.0;
    qint64 routeGear = 1;
    bool notDetected = false;
    bool mathSolved = false;
    double mathValue = 0.0;
    double rssAfterStepOffMb = 0.0;
    double voiceMmapMb = 0.0;
    QString stenoBrief {};
    QList<GlyphWord> glyphs8 {};
};
