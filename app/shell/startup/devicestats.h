#pragma once

#include <QVariantMap>

#include <nlohmann/json.hpp>

class CorvaneMainShellState;

// What the host's statistics reply sets in the shell. Keys missing or of
// another type either keep the field, reset it (to "" or 0) or, for the
// sandbox folder, leave it to the fallback; see the table in the .cpp.
namespace DeviceStats
{
    void applyDeviceStats(CorvaneMainShellState &state, const QVariantMap &reply);

    // The folder used when the host names none, by the host's rule
    // (ResolveTrustedSandbox): empty when no trusted folder is to be had.
    QString fallbackSandboxDir();

    // The APP_START record's fields, from the shell's figures.
    nlohmann::ordered_json appStartFields(const CorvaneMainShellState &state);
}
