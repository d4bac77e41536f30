#include "common/barefilename.h"

#include <algorithm>

bool isBareFileName(QStringView name)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    for (const QChar c : name)
    {
        // Backslash counts as a separator too: names written for the
        // original platform use it, and a peer may send either.
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

qsizetype lastPathSeparator(QStringView path, PathSeparators separators)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (separators == PathSeparators::SlashOnly)
        return slash;
    return std::max(slash, path.lastIndexOf(u'\\'));
}

QString lastPathSegment(const QString &path, PathSeparators separators)
{
    return path.mid(lastPathSeparator(path, separators) + 1);
}

std::optional<QString> joinBareFileName(const QString &folder, const QString &name)
{
    if (!isBareFileName(name))
        return std::nullopt;
    return folder + u'/' + name;
}
