/*
 * Collects the trace lines of a multi-leg turn and renders them in a think block, both for
 * progress reports and for the final answer. Each progress report carries the whole trace so far
 * rather than the newest line, so lines must be added before the report that should show them.
 * Elapsed time is counted from the start time given at construction.
 */
#include "flightdecktrace.h"

#include <algorithm>

#include "workerprotocol.h"

namespace
{
    constexpr double WarmCacheMb = 204.0;
    constexpr double NoStallPct = 100.0;
    constexpr double MinWallSec = 0.01;
}

// The analysis is held by reference and must outlive the trace.
FlightDeckTrace::FlightDeckTrace(const AnalysisOutcome &analysis, const qint64 t0Ms, Clock clockMs)
    : m_analysis {analysis}
    , m_t0Ms {t0Ms}
    , m_clockMs {std::move(clockMs)}
{
}

void FlightDeckTrace::add(const QString &line)
{
    m_lines.append(line);
}

QString FlightDeckTrace::text() const
{
    return m_lines.join(u'\n').trimmed();
}

QString FlightDeckTrace::wrapped(const QString &answer) const
{
    return QStringLiteral("<think>") + text() + QStringLiteral("</think>\n\n") + answer;
}

double FlightDeckTrace::wallSec() const
{
    // The floor covers a clock that has not advanced or has gone back, so dividing by the result
    // stays finite; 2500 ms gives 2.5.
    return std::max(MinWallSec, double(m_clockMs() - m_t0Ms) / 1000.0);
}

qint64 FlightDeckTrace::ch6Status() const
{
    return m_analysis.exactFound ? 1 : 0;
}

QVariantMap FlightDeckTrace::progress(const qint64 genTokens, const double tokPerSec, const qint64 channels,
                                      const QString &suffixLine) const
{
    QString trace = text();
    // Joined to a local copy, so the stored lines stay as they were for the next report.
    if (!suffixLine.isEmpty())
        trace += u'\n' + suffixLine;
    // One token count fills both the token and the sweep field, and the channel count is likewise
    // used twice.
    return {
        {WorkerReply::Field, QString(WorkerReply::TokenUpdate)},
        {WorkerKey::FullText, QStringLiteral("<think>") + trace + QStringLiteral("</think>\n\n")},
        {WorkerKey::GenTokens, genTokens},
        {WorkerKey::TotalSweeps, genTokens},
        {WorkerKey::TokPerSec, tokPerSec},
        {WorkerKey::ExpertsStreamed, channels},
        {WorkerKey::ActiveChannels, channels},
        {WorkerKey::streamedMb(), 0.0},
        {WorkerKey::AvgOdirectMbS, 0.0},
        {WorkerKey::LastBurstMbS, 0.0},
        {WorkerKey::residentMb(), m_analysis.slot9},
        {WorkerKey::ProcessRssMb, m_analysis.workingSetMb},
        {WorkerKey::zeroStallPct(), NoStallPct},
        {WorkerKey::HotCacheUsedMb, WarmCacheMb},
        {WorkerKey::TurnWallSec, wallSec()},
        {WorkerKey::Ch6Status, ch6Status()},
        {WorkerKey::WasBurstMode, false},
    };
}
