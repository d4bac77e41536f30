/*
 * Turns three stored key texts into the QStrings under which those statistics enter reply maps.
 */
#include "workerprotocol.h"

#include "g72str.h"
#include "g72storedtexts.h"

QString WorkerKey::residentMb()
{
    return g72Str(G72::Stored::kResidentMbKey);
}

QString WorkerKey::streamedMb()
{
    return g72Str(G72::Stored::kStreamedMbKey);
}

QString WorkerKey::zeroStallPct()
{
    return g72Str(G72::Stored::kZeroStallPctKey);
}
