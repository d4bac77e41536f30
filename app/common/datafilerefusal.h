#pragma once

#include <optional>

#include <QString>

// A data file the UI would not read (a link, a FIFO, too large, not JSON, too
// deep, of the wrong shape) leaves one DATA_FILE_REFUSED record: `file` (its
// path), `reason`, and `keptAs` when it was moved aside. Without a known
// sandbox folder the record waits with the error hooks' records until the
// shell names one.
inline constexpr char kDataFileRefusedEvent[] = "DATA_FILE_REFUSED";

void logRefusedDataFile(const QString &path, const QString &reason, const std::optional<QString> &sandboxDir,
                        const std::optional<QString> &keptAs = std::nullopt);
