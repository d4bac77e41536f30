/*
 * Turns a requested model name into one file to run and an ordered list of files to try. choose()
 * settles the folder, indexes its models by stem and looks for an exact stem, then an alias group
 * or a partial stem, then a fallback. The chat messages matter only for the automatic coder
 * choice, which reads roles and contents as parallel lists. No model is loaded here and no state
 * is kept between calls: the caller walks the candidates in order.
 */
#include "apimodelchoice.h"

#include <algorithm>

#include "apimodeltables.h"
#include "common/barefilename.h"
#include "modeldiscovery.h"

using namespace ModelDiscovery;

namespace
{
    bool opensWithToolResult(const QString &content)
    {
        return std::any_of(ApiModelTables::ToolResultOpenings.cbegin(), ApiModelTables::ToolResultOpenings.cend(),
                           [&content](const QString &opening) { return content.startsWith(opening); });
    }

    QString normalisedRole(const QString &role)
    {
        return role.trimmed().toLower();
    }

    qsizetype leadingSpaces(const QString &text)
    {
        qsizetype i = 0;
        while ((i < text.size()) && text.at(i).isSpace())
            ++i;
        return i;
    }

    // A tool loop continues with the model that made the call, so the request
    // text is the user's last own message, not the tool's output.
    std::optional<QString> coderAutoChoice(const StemIndex &stems, const QStringList &roles, const QStringList &contents,
                                           const std::optional<QString> &loadedModelPath)
    {
        // Only paired entries count: three roles with two contents give n = 2, and the third role
        // is ignored.
        const qsizetype n = std::min(roles.size(), contents.size());
        bool toolLoop = false;
        std::optional<QString> requestText;
        // Walking backwards, the first pass judges the last message and the first user hit is the
        // latest one. For user "fix it", assistant, tool, this gives toolLoop = true and the
        // request text "fix it".
        for (qsizetype i = n - 1; i >= 0; --i)
        {
            const QString role = normalisedRole(roles[i]);
            if (i == n - 1)
                toolLoop = (role == QLatin1StringView("tool")) || opensWithToolResult(contents[i].mid(leadingSpaces(contents[i])));
            if (!requestText && (role == QLatin1StringView("user")) && !opensWithToolResult(contents[i]))
                requestText = contents[i];
        }
        // Without a user message of its own, or with an empty one, the last message stands in
        // whatever its role. With no messages at all, an empty string is classified below.
        if ((!requestText || requestText->isEmpty()) && (n > 0))
            requestText = contents[n - 1];

        // This comes before the tier is classified, so the loaded model stays even if the request
        // would suit another tier. With nothing loaded, a tool loop is classified like any other
        // request.
        if (toolLoop && loadedModelPath)
            return loadedModelPath;

        switch (classifyCoderTier(requestText.value_or(QString())))
        {
        case 1:
            return pickPreferredCartridge(stems, ApiModelTables::QuickCoderStems);
        case 2:
            return pickPreferredCartridge(stems, ApiModelTables::SimpleCoderStems);
        default:
            return pickPreferredCartridge(stems, ApiModelTables::HeavyCoderStems);
        }
    }

    // The file an alias names: a sized group's preferred file, the coder
    // picked for the request, a reasoning or reflex file, else the first stem
    // that holds the alias.
    std::optional<QString> aliasChoice(const QString &alias, const QString &stemKey, const StemIndex &stems,
                                       const QStringList &roles, const QStringList &contents,
                                       const std::optional<QString> &loadedModelPath)
    {
        std::optional<QString> path;
        if (ApiModelTables::QuickCoderAliases.contains(alias))
            path = pickPreferredCartridge(stems, ApiModelTables::QuickCoderStems);
        else if (ApiModelTables::SimpleCoderAliases.contains(alias))
            path = pickPreferredCartridge(stems, ApiModelTables::SimpleCoderStems);
        else if (ApiModelTables::HeavyCoderAliases.contains(alias))
            path = pickPreferredCartridge(stems, ApiModelTables::HeavyCoderStems);
        else if (ApiModelTables::AutoCoderAliases.contains(alias) || alias.contains(ApiModelTables::AutoCoderWord))
            path = coderAutoChoice(stems, roles, contents, loadedModelPath);
        else if (ApiModelTables::ReasoningAliases.contains(alias))
            path = pickPreferredCartridge(stems, ApiModelTables::ReasoningStems);
        else if (ApiModelTables::ReflexAliases.contains(alias))
            path = pickPreferredCartridge(stems, ApiModelTables::ReflexStems);
        // A group that yields no file goes on to the partial match below. An empty alias must stop
        // here, because every stem contains the empty string and the first entry would match.
        if (path || alias.isEmpty())
            return path;
        for (const StemEntry &entry : stems)
        {
            if (entry.stem.contains(stemKey))
                return entry.path;
        }
        return std::nullopt;
    }
}

QString ApiModelChoice::modelFolder(const std::optional<QString> &loadedModelPath, const QString &phoneModelsFolder)
{
    // The loaded model's folder wins over the given one: "/m/a.gguf" gives "/m", without the
    // separator. A bare file name has no folder part, so the given folder is used.
    if (loadedModelPath)
    {
        const qsizetype cut = lastPathSeparator(*loadedModelPath);
        if (cut >= 0)
            return loadedModelPath->left(cut);
    }
    return phoneModelsFolder;
}

ApiModelChoice::Choice ApiModelChoice::choose(const QString &requestedModel, const QStringList &roles,
                                              const QStringList &contents, const std::optional<QString> &loadedModelPath,
                                              const QString &phoneModelsFolder)
{
    Choice choice;
    choice.modelFolder = modelFolder(loadedModelPath, phoneModelsFolder);
    const StemIndex stems = discoverModelsByStem(choice.modelFolder);

    const QString alias = requestedModel.trimmed().toLower();
    // The key drops the extension after lowercasing, so " Demo-7B.GGUF " becomes "demo-7b".
    const QString stemKey = QString(alias).remove(QStringLiteral(".gguf"));
    if (!stemKey.isEmpty())
    {
        for (const StemEntry &entry : stems)
        {
            if (entry.stem == stemKey)
            {
                choice.path = entry.path;
                break;
            }
        }
    }

    // The three sized groups come before the "contains coder" test; an exact
    // stem needs none of them.
    if (!choice.path)
        choice.path = aliasChoice(alias, stemKey, stems, roles, contents, loadedModelPath);

    // What the request falls back to when nothing above matched is also what
    // it falls back to when the chosen file does not load.
    QStringList fallbacks;
    // The order is the preference: the loaded model, then the heavy coder, then the rest in index
    // order. One file may be added several times here; the final loop drops the repeats.
    if (loadedModelPath)
        fallbacks.append(*loadedModelPath);
    if (const std::optional<QString> heavy = pickPreferredCartridge(stems, ApiModelTables::HeavyCoderStems))
        fallbacks.append(*heavy);
    for (const StemEntry &entry : stems)
        fallbacks.append(entry.path);

    if (!choice.path && !fallbacks.isEmpty())
        choice.path = fallbacks.first();
    // A set path is always the first candidate. With no loaded model and an empty index, path
    // stays unset and the candidates stay empty, which the caller must handle.
    if (choice.path)
        choice.candidates.append(*choice.path);
    // A chosen B with fallbacks A, B, A, C gives the candidates B, A, C. Paths are compared as
    // text, so two spellings of one file both stay.
    for (const QString &path : std::as_const(fallbacks))
    {
        if (!choice.candidates.contains(path))
            choice.candidates.append(path);
    }
    return choice;
}
