#pragma once

#include <mutex>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include "common/jsonqt.h"

// The diagnostics log: one JSON line per event, appended to
// corvane_crash_telemetry.log in the sandbox folder.
//
// A record's keys are, in order, "ts" (UTC, ISO-8601 with milliseconds and
// "Z"), "event", then the caller's fields in the caller's order. A caller's
// field named "ts" or "event" replaces that value in place.

inline constexpr char kDiagnosticsLogFileName[] = "corvane_crash_telemetry.log";
// A log longer than this is cut before the next record is appended...
inline constexpr qint64 kDiagnosticsLogTrimAbove = 1536000;
// ...to its last this many bytes (a plain byte cut; the partial first line stays).
inline constexpr qint64 kDiagnosticsLogKeepBytes = 262144;

using DiagnosticFields = nlohmann::ordered_json;

// The record line, ended by "\n". Throws nlohmann's exceptions when a field
// cannot be encoded (for example a string that is not UTF-8).
QByteArray buildDiagnosticLine(const QString &event, const DiagnosticFields &fields, const QDateTime &now);

QString diagnosticsLogPath(const QString &sandboxDir);

// Held by every write to the log (and by the error hooks around their own
// state), so a record from another thread never lands between the trim's read
// and its rename. Recursive: a hook may fire while a record is being written.
std::recursive_mutex &diagnosticsLogLock();

// Appends one record. Without a sandbox folder nothing is written. Creates
// the folder (0700) when missing, applies the size limit, appends and flushes
// to the disk; a new log is readable by this account only (0600). Never
// fails: any error drops the record. Safe from any thread.
void logCorvaneDiagnostic(const QString &event, const DiagnosticFields &fields = DiagnosticFields::object(),
                          const QString &sandboxDir = {});
// The same with the shell's sandbox field, which stays unset until the host
// has named the folder: records logged before that are lost.
void logCorvaneDiagnostic(const QString &event, const DiagnosticFields &fields,
                          const std::optional<QString> &sandboxDir);
