#pragma once

#include <QList>
#include <QString>

#include "shell/records/spikeresults.h"

// The metric cards of each spike record as the spikes tab shows them: a
// value line (large, in the card's accent colour), a label and a detail line.
struct MetricCard
{
    QString value;
    QString label;
    QString detail;
    QString accent; // a colour name the view uses as it stands
};

QList<MetricCard> dualTelemetryCards(const SpikeResult &r);
QList<MetricCard> quadTelemetryCards(const QuadCouncilResult &r);
QList<MetricCard> octaTelemetryCards(const OctaSwarmResult &r);
QList<MetricCard> biomimetic96bCards(const Biomimetic96bResult &r);
