#pragma once

#include <QString>
#include <QtGlobal>

#include "shell/records/spikeresults.h"

// Texts built from spike records: the memory drift and the cascade report.

// rssAfter - rssBefore with 2 decimals; "+" in front when it is 0 or more.
QString driftText(double rssBeforeMb, double rssAfterMb);

struct ReportDevice
{
    QString deviceModel;
    QString socModel;
    QString androidRelease;
};

// The twelve-line cascade report, each line ended by "\n". The cold sizes
// of line 4 come from `coldProfile`, the drop-down's value when copying.
QString bio96bReportText(const Biomimetic96bResult &result, qint64 coldProfile, const ReportDevice &device);
