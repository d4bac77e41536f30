/*
 * Builds the ordered list of places a ledger may lie, reads them until one holds a JSON object,
 * and works out how many rounds such an object reports. The order of the list alone decides which
 * ledger wins when several exist. The functions share no state, so each call looks at the disk
 * afresh.
 */
#include "shell/ring/ringledgerreader.h"

#include <algorithm>
#include <cmath>

#include <QDir>

#include "common/jsonfile.h"
#include "shell/ring/ringtexts.h"

QStringList ringLedgerCandidates(const std::optional<QString> &sandboxDir, const QString &dataDrive)
{
    const bool hasSandbox = sandboxDir && !sandboxDir->isEmpty();
    // An empty drive must stay empty: joined with the suffix it would become "/CorvaneOS", a
    // folder at the file system root.
    const QString driveFolder = dataDrive.isEmpty()
                                    ? QString()
                                    : QDir::cleanPath(QDir::fromNativeSeparators(dataDrive) +
                                                      QStringLiteral("/CorvaneOS"));
    QStringList candidates;
    for (const char *name : kRingLedgerFileNames)
    {
        const QString file = QString::fromLatin1(name);
        if (hasSandbox)
            candidates << *sandboxDir + QLatin1Char('/') + file;
        if (!driveFolder.isEmpty())
            candidates << driveFolder + QLatin1Char('/') + file;
        candidates << QString::fromLatin1(kRingForeignDriveFolder) + file;
    }
    return candidates;
}

RingLedgerRead readRingLedger(const QStringList &candidates)
{
    RingLedgerRead read;
    for (const QString &path : candidates)
    {
        JsonFileRead file = readJsonFile(path, kRingLedgerMaxBytes);
        if (file.status == JsonFileRead::Status::Refused)
            read.refused.append({path, file.reason});
        if (file.status != JsonFileRead::Status::Read)
            continue;
        if (file.value->is_object())
        {
            // Refusals gathered from earlier candidates are returned along with the ledger.
            read.ledger = std::move(file.value);
            return read;
        }
        read.refused.append({path, QStringLiteral("not a JSON object")});
    }
    return read;
}

qint64 ringCompletedRounds(const nlohmann::ordered_json &ledger)
{
    const auto meta = ledger.find("meta");
    if (meta != ledger.end() && meta->is_object())
    {
        const auto rounds = meta->find("completed_rounds");
        if (rounds != meta->end() && rounds->is_number())
        {
            // A huge count would not fit a whole number: it is far beyond 10 anyway.
            const double cut = std::trunc(rounds->get<double>());
            // Cutting goes toward zero, so 7.9 gives 7 and -2.5 gives -2. The result is not held
            // to 0 to 10 here.
            return qint64(std::clamp(cut, -1e9, 1e9));
        }
    }
    // Gaps do not matter: with only "round_1" and "round_4" present the result is 4.
    for (int n = kRingRounds; n >= 1; --n)
        if (ledger.contains("round_" + std::to_string(n)))
            return n;
    return 0;
}
