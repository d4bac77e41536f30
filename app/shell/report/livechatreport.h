#pragma once

#include <QString>

class CorvaneMainShellState;

// The telemetry report: a plain multi-line text (each line ended by "\n")
// that sums up the machine, the settings, the loaded models, the last turn's
// analysis, the live engine figures and the last exchange. Saved beside the
// session file, copied by the hub card, embedded in command-file results.

// The display label of a route gear ("AUTO COGNITIVE" outside 0..3).
QString routeGearLabel(qint64 routeGear);
// The reconciler's verdict label, the status clamped to 0..2.
QString reconcilerLabel(qint64 ch6Status);

// The "Parallel Burst" value: `tokens` generated over `sweeps` sweeps on
// `channels` channels, with the live rate and wall time.
QString burstSummary(qint64 tokens, qint64 channels, qint64 sweeps, double tokPerSec, double wallSec);

// Reads the state only.
QString buildLiveChatReportString(const CorvaneMainShellState &state);

// Puts the report on the clipboard, then shows the copy notice while the
// shell is still shown.
void copyLiveChatReport(CorvaneMainShellState &state);
