#pragma once

#include <functional>

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "promptanalysis.h"

// The think trace of a multi-leg turn: the lines about its choices, shown in
// progress updates while it works and kept at the head of its answer.
class FlightDeckTrace
{
public:
    using Clock = std::function<qint64()>;

    FlightDeckTrace(const AnalysisOutcome &analysis, qint64 t0Ms, Clock clockMs);

    void add(const QString &line);
    // The lines joined by line feeds, trimmed.
    QString text() const;
    // "<think>" + the trace + "</think>\n\n" + the answer.
    QString wrapped(const QString &answer) const;

    // A progress `token_update`; the suffix line shows in this one only.
    QVariantMap progress(qint64 genTokens, double tokPerSec, qint64 channels, const QString &suffixLine = QString()) const;

    // Seconds since the turn began, at least 0.01.
    double wallSec() const;
    qint64 nowMs() const { return m_clockMs(); }
    qint64 ch6Status() const;
    const AnalysisOutcome &analysis() const { return m_analysis; }

private:
    const AnalysisOutcome &m_analysis;
    qint64 m_t0Ms;
    Clock m_clockMs;
    QStringList m_lines;
};
