#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

// Finding and decoding the ring ledger an outside tool writes round by round.

// The ledger files in the order they are tried: for each file name, the
// sandbox folder's (when known), the data drive's (when the host's drive
// mapping names one) and the fixed foreign-drive path, read as given.
QStringList ringLedgerCandidates(const std::optional<QString> &sandboxDir, const QString &dataDrive);

// The first candidate that holds a JSON object. Missing files, files above
// the size cap, blank text, invalid JSON and non-objects are passed over.
std::optional<nlohmann::ordered_json> readRingLedger(const QStringList &candidates);

inline constexpr qint64 kRingLedgerMaxBytes = 16 * 1024 * 1024;

// `completed_rounds` of `meta`, cut to a whole number, when it is a number;
// else the highest n (10 down to 1) with a "round_n" member, null or not;
// else 0.
qint64 ringCompletedRounds(const nlohmann::ordered_json &ledger);
