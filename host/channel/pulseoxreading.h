#pragma once

#include <QVariantMap>

// The fixed answer of verifyTeePulseOx. Nothing is measured or attested: the
// "sealed" and "secure" flags are constants, and nobody may rely on them.
QVariantMap FixedPulseOxReading();
