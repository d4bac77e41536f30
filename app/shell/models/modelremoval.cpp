#include "shell/models/modelremoval.h"

#include <QDir>
#include <QFileInfo>

#include "common/barefilename.h"
#include "common/fixedpoint.h"
#include "shell/models/modelfiletable.h"
#include "shell/models/modelsfolderscan.h"
#include "shell/models/rigfittable.h"

using namespace ModelFileTable;

bool isLoadedAsFile(const QString &loadedPath, const QString &fileName)
{
    return !fileName.isEmpty() && lastPathSegment(loadedPath) == fileName;
}

QStringList removableModelFiles(const HubModelSpec &spec, const std::optional<QString> &modelsDir,
                                const std::optional<QString> &importedPath)
{
    if (!modelsDir)
        return {};
    const std::optional<QString> file = joinBareFileName(*modelsDir, spec.fileName);
    if (!file)
        return {};
    if (spec.modelId.startsWith(QStringView(kByomIdPrefix)))
    {
        // Compared as canonical paths: the same file reached another way is
        // still the imported one; a missing file has no canonical path.
        const QString canonical = QFileInfo(*file).canonicalFilePath();
        if (!importedPath || canonical.isEmpty() || canonical != QFileInfo(*importedPath).canonicalFilePath())
            return {};
    }
    return {*file, *file + QStringView(kPartSuffix)};
}

namespace
{
    // A name or path shown inside a sentence, kept apart from its bidirectional
    // neighbours: a right-to-left override in a file name then turns only that
    // name around, never the size or folder after it.
    QString isolated(const QString &text)
    {
        return QStringView(kIsolateStart) + text + QStringView(kIsolateEnd);
    }
}

ModelRemovalQuestion modelRemovalQuestion(const HubModelSpec &spec, qint64 sizeBytes, const QStringList &files,
                                          const std::optional<QString> &importedPath)
{
    const QString gib = formatFixed(double(sizeBytes) / RigFitTable::kBytesPerGib, 2);
    if (files.isEmpty())
    {
        return {
            .title = QString::fromUtf16(kForgetImportTitle),
            .text = QString::fromUtf16(kForgetImportText)
                        .arg(isolated(spec.fileName), gib, isolated(importedPath.value_or(QString()))),
            .confirmLabel = QString::fromUtf16(kForgetImportConfirm),
            .removesFiles = false,
        };
    }
    const QString &file = files.first();
    // The folder as written once: a models folder given as "…/models/" or
    // with doubled slashes names it without the trailing one.
    const QString folder = QDir::cleanPath(file.left(file.size() - spec.fileName.size()));
    return {
        .title = QString::fromUtf16(kDeleteModelTitle),
        .text = QString::fromUtf16(kDeleteModelText).arg(isolated(spec.fileName), gib, isolated(folder)),
        .confirmLabel = QString::fromUtf16(kDeleteModelConfirm),
        .removesFiles = true,
    };
}

HubModelSpec byomModelSpec(const QString &path, const QString &fileName, qint64 sizeBytes)
{
    HubModelSpec spec;
    spec.modelId = modelIdForFileName(QString::fromUtf16(kByomIdPrefix), fileName);
    spec.title = QString(fileName).remove(QString::fromUtf16(kGgufSuffix)) + QStringView(kByomTitleSuffix);
    spec.badge = QString::fromUtf16(kByomBadge).arg(formatFixed(double(sizeBytes) / RigFitTable::kBytesPerGib, 2));
    spec.description = QString::fromUtf16(kByomDescription).arg(path);
    spec.fileName = fileName;
    spec.sizeBytes = sizeBytes;
    spec.proxyCapable = false;
    return spec;
}
