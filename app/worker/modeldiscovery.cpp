/*
 * Decides which files of a folder can be loaded as models, names each by its stem and picks one by
 * a list of preferences. discoverModelsByStem builds the index from sorted names and
 * pickPreferredCartridge searches it in that order, so the sorting settles ties. The index is not
 * kept here; a new scan is needed to notice changed files. Separate helpers replace vault names
 * with a fallback model, grade coding requests and strip think blocks.
 */
#include "modeldiscovery.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "common/barefilename.h"
#include "common/ggufheader.h"
#include "discoverytables.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    QStringList sortedFileNames(const QString &folder)
    {
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
        // Case-insensitive first, then exact, so names differing only in case
        // still come in one fixed order.
        std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
            const int folded = a.compare(b, Qt::CaseInsensitive);
            return (folded != 0) ? (folded < 0) : (a < b);
        });
        return names;
    }
}

bool ModelDiscovery::isRunnableNeuralFile(const QString &path)
{
    const QString lower = path.toLower();
    if (!lower.endsWith(".gguf"_L1) || lower.endsWith(".unfold.gguf"_L1) || lower.endsWith(".backbone.gguf"_L1))
        return false;
    // The checks go from cheap to costly: the name above, then type and size, and the header only
    // for files that passed both.
    const QFileInfo info(path);
    // A file whose header the loader would refuse is never chosen.
    return info.isFile() && (info.size() > DiscoveryTables::RunnableMinBytesExclusive)
        && GgufHeader::refusal(path).isEmpty();
}

QString ModelDiscovery::modelStem(const QString &path)
{
    // Lower-casing first lets ".GGUF" be removed as well, so "models/Foo-7B.GGUF" gives "foo-7b".
    // Every ".gguf" in the name goes, not just the last.
    return lastPathSegment(path).toLower().remove(".gguf"_L1);
}

ModelDiscovery::StemIndex ModelDiscovery::discoverModelsByStem(const QString &folder)
{
    StemIndex index;
    if (folder.isEmpty())
        return index;
    for (const QString &name : sortedFileNames(folder))
    {
        const QString path = QDir(folder).filePath(name);
        if (!isRunnableNeuralFile(path))
            continue;
        const QString stem = modelStem(path);
        // On a case-sensitive file system "A.gguf" and "a.gguf" share the stem "a"; the one sorted
        // first, "A.gguf", is kept.
        const bool known = std::any_of(index.cbegin(), index.cend(), [&stem](const StemEntry &e) { return e.stem == stem; });
        if (!known)
            index.append({stem, path});
    }
    return index;
}

std::optional<QString> ModelDiscovery::pickPreferredCartridge(const StemIndex &index, const QStringList &preferences)
{
    for (const QString &preference : preferences)
    {
        for (const StemEntry &entry : index)
        {
            // The match is case-sensitive and discovered stems are lower-case, so a preference
            // with a capital letter never matches them. An empty preference matches the first
            // entry.
            if (entry.stem.contains(preference))
                return entry.path;
        }
    }
    return std::nullopt;
}

int ModelDiscovery::classifyCoderTier(const QString &query)
{
    static const QRegularExpression whitespace(u"\\s+"_s);
    static const QRegularExpression heavy(QString(DiscoveryTables::HeavyVocabulary), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression light(QString(DiscoveryTables::LightVocabulary), QRegularExpression::CaseInsensitiveOption);

    const QString trimmed = query.trimmed();
    const qsizetype words = trimmed.split(whitespace, Qt::SkipEmptyParts).size();
    const qsizetype chars = trimmed.size();
    // Outer blank lines were trimmed and do not count. Empty text has no words but still counts as
    // one line.
    const qsizetype lines = trimmed.split(u'\n').size();

    using namespace DiscoveryTables;
    if ((words >= HeavyMinWords) || (chars >= HeavyMinChars) || (lines >= HeavyMinLines))
        return 3;
    if (heavy.match(trimmed).hasMatch())
        return 3;
    // Light vocabulary only lowers a medium-sized request from 2 to 1; it is not consulted once
    // size or heavy vocabulary has given 3.
    if (((words > MediumMaxWords) || (lines > MediumMaxLines)) && !light.match(trimmed).hasMatch())
        return 2;
    return 1;
}

bool ModelDiscovery::isVaultName(const QString &path)
{
    return path.toLower().endsWith(".mq72"_L1);
}

QString ModelDiscovery::resolveGgufDriverForVault(const QString &path, const QString &phoneModelsFolder)
{
    if (!isVaultName(path))
        return path;

    const qsizetype separator = lastPathSeparator(path);
    // A bare vault name has no folder of its own, so the phone folder takes its place. Names
    // beside the vault are tried before those in the phone folder.
    const QString folder = (separator >= 0) ? path.left(separator) : phoneModelsFolder;
    QStringList candidates;
    for (const QLatin1StringView name : DiscoveryTables::VaultFolderFallbacks)
        candidates.append(folder + u'/' + name);
    for (const QLatin1StringView name : DiscoveryTables::VaultPhoneFallbacks)
        candidates.append(phoneModelsFolder + u'/' + name);

    for (const QString &candidate : std::as_const(candidates))
    {
        // Only existence is tested here, not whether the candidate is runnable.
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return path;
}

QString ModelDiscovery::sanitizeInnerThink(const QString &text)
{
    const QLatin1StringView open = "<think>"_L1;
    const QLatin1StringView close = "</think>"_L1;

    QString out = text;
    for (qsizetype start = out.indexOf(open); start >= 0; start = out.indexOf(open))
    {
        // The search starts after the opening tag, so a stray closing tag before it cannot be
        // taken as its end. Each pass removes one block and looks again from the start.
        const qsizetype end = out.indexOf(close, start + open.size());
        // Text before the unclosed tag is dropped too: "a<think>b" becomes "b".
        if (end < 0)
        {
            // An unclosed block: the model's answer is what it wrote after it.
            out = out.mid(start + open.size());
            break;
        }
        out.remove(start, end + close.size() - start);
    }
    // Nested blocks leave closing tags behind: "<think>a<think>b</think>c</think>d" is cut to
    // "c</think>d" by the loop and to "cd" here.
    out.remove(close);

    qsizetype lead = 0;
    while ((lead < out.size()) && out.at(lead).isSpace())
        ++lead;
    return out.mid(lead);
}
