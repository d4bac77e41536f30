/*
 * Turns one failed model load into a diagnostic record, reducing both paths to their last segment
 * before the log gets them.
 */
#include "common/modelskiprecord.h"

#include "common/barefilename.h"
#include "common/diagnosticslog.h"

void logSkippedModel(const QString &path, const QString &error, const QString &road,
                     const std::optional<QString> &next, const std::optional<QString> &sandboxDir)
{
    DiagnosticFields fields = DiagnosticFields::object();
    fields["file"] = lastPathSegment(path).toStdString();
    fields["error"] = error.toStdString();
    fields["road"] = road.toStdString();
    // An empty optional becomes a default-built value, which is JSON null, so the key stays
    // present.
    fields["next"] = next ? DiagnosticFields(lastPathSegment(*next).toStdString()) : DiagnosticFields();
    logCorvaneDiagnostic(QString::fromLatin1(kModelSkippedEvent), fields, sandboxDir);
}
