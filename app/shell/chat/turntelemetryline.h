#pragma once

#include <QString>

#include "shell/records/chatturnitem.h"

// The line of figures under an assistant bubble (shown once the turn has
// generated tokens): lane, landing count, sweeps, rates, stream and PFC status.
QString turnTelemetryLine(const ChatTurnItem &turn);
