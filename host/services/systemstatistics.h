#pragma once

#include <QVariantMap>

#include "hostservices.h"

// The statistics reply: sandbox folder, storage, memory, processor and
// graphics names, desktop-shell and logon-shell flags, and the time. Every
// query that fails leaves its zero or default value; this never fails.
QVariantMap CollectSystemStatistics(const HostServices &services);
