#pragma once

#include <QList>
#include <QString>

#include "hub/hubmodelspec.h"

class CorvaneMainShellState;

// The texts of the model hub card, computed from the shell state; the
// widgets only show them.
namespace HubCardTexts
{
    struct Gauge
    {
        QString value;
        QString label;
    };

    QString title(const CorvaneMainShellState &state);
    QString subtitle(const CorvaneMainShellState &state);
    // liveHotCacheUsedMb when above 0, else 204; no decimals.
    QString activeMemoryMb(const CorvaneMainShellState &state);
    QList<Gauge> gauges(const CorvaneMainShellState &state);
    QString scanLine(const CorvaneMainShellState &state);
    QString ioModeLabel(qint64 odirectMode);
    // Bytes as GiB with two decimals.
    QString gib(qint64 bytes);
    // 0..1, 0 while the total is below 1.
    double downloadFraction(const CorvaneMainShellState &state);
    QString downloadLine(const CorvaneMainShellState &state, const HubModelSpec &spec);
    QString showAllLabel(bool showAll, qsizetype hiddenCount);
}
