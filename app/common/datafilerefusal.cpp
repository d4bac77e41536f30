/*
 * Builds one record about a refused data file and sends it either to the sandbox's diagnostics log
 * or to the error hooks.
 */
#include "common/datafilerefusal.h"

#include "common/diagnosticslog.h"
#include "common/errorhooks.h"

void logRefusedDataFile(const QString &path, const QString &reason, const std::optional<QString> &sandboxDir,
                        const std::optional<QString> &keptAs)
{
    DiagnosticFields fields = DiagnosticFields::object();
    fields["file"] = path;
    fields["reason"] = reason;
    if (keptAs)
        fields["keptAs"] = *keptAs;
    const QString event = QString::fromLatin1(kDataFileRefusedEvent);
    // An empty folder counts as none, because logCorvaneDiagnostic returns without writing when
    // given one.
    if (sandboxDir && !sandboxDir->isEmpty())
        logCorvaneDiagnostic(event, fields, *sandboxDir);
    else
        ErrorHooks::reportRecord(event, std::move(fields));
}
