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

struct RingLedgerRefusal
{
    QString path;
    QString reason;
};

struct RingLedgerRead
{
    std::optional<nlohmann::ordered_json> ledger;
    // Candidates passed over for what they hold (a FIFO or device, a file
    // above the size cap, invalid or too deeply nested JSON, a non-object);
    // missing and blank files are not listed.
    QList<RingLedgerRefusal> refused;
};

// The first candidate that holds a JSON object; the others before it are
// passed over. Only regular files are read, without blocking.
RingLedgerRead readRingLedger(const QStringList &candidates);

inline constexpr qint64 kRingLedgerMaxBytes = 16 * 1024 * 1024;

// `completed_rounds` of `meta`, cut to a whole number, when it is a number;
// else the highest n (10 down to 1) with a "round_n" member, null or not;
// else 0.
qint64 ringCompletedRounds(const nlohmann::ordered_json &ledger);
