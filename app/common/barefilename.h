#pragma once

#include <QStringView>

// A name that stays inside the folder it is joined to: not empty, not "." or
// "..", and free of path separators (either kind), NUL and control
// characters. Every file name that comes from the catalogue or from outside
// is checked with this before it is joined to a folder.
bool isBareFileName(QStringView name);

#include <optional>

#include <QString>

// `folder` + "/" + `name`, or nothing when `name` is not a bare name: the one
// way a name from the catalogue or from outside becomes a path.
std::optional<QString> joinBareFileName(const QString &folder, const QString &name);

// Paths are split at either separator by default, for the same reason: a
// stored or received path may use backslashes. The telemetry report splits
// at "/" only, so a Windows path shows whole there.
enum class PathSeparators
{
    Both,
    SlashOnly,
};
// Index of the last separator, or -1 when there is none.
qsizetype lastPathSeparator(QStringView path, PathSeparators separators = PathSeparators::Both);
// What follows the last separator: the file's own name.
QString lastPathSegment(const QString &path, PathSeparators separators = PathSeparators::Both);
