#pragma once

#include <functional>

#include <QString>

#include "flightdecktrace.h"
#include "worker/workerstate.h"

struct EngineBindings;
class NativeHeap;

// What the two answer roads of a multi-leg turn share: the engine, the
// turn's query and trace, and how it learns that the user stopped it.
struct MultiLegTurn
{
    const EngineBindings &engine;
    const NativeHeap &heap;
    ReplySink sink;
    QString spoolFile;
    FlightDeckTrace &trace;
    QString query;
    QString targetName;
    // The turn's own stop record: a stopped engine call and a failed one can
    // return the same code.
    std::function<bool()> stopped;
};
