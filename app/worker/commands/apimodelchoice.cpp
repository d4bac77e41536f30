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
        const qsizetype n = std::min(roles.size(), contents.size());
        bool toolLoop = false;
        std::optional<QString> requestText;
        for (qsizetype i = n - 1; i >= 0; --i)
        {
            const QString role = normalisedRole(roles[i]);
            if (i == n - 1)
                toolLoop = (role == QLatin1StringView("tool")) || opensWithToolResult(contents[i].mid(leadingSpaces(contents[i])));
            if (!requestText && (role == QLatin1StringView("user")) && !opensWithToolResult(contents[i]))
                requestText = contents[i];
        }
        if ((!requestText || requestText->isEmpty()) && (n > 0))
            requestText = contents[n - 1];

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
}

QString ApiModelChoice::modelFolder(const std::optional<QString> &loadedModelPath, const QString &phoneModelsFolder)
{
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
    const QString stemKey = QString(alias).remove(QStringLiteral(".gguf"));
    if (!stemKey.isEmpty())
    {
        for (const StemEntry &entry : stems)
        {
            if (entry.stem == stemKey)
            {
                choice.path = entry.path;
                return choice;
            }
        }
    }

    // The three sized groups come before the "contains coder" test.
    if (ApiModelTables::QuickCoderAliases.contains(alias))
        choice.path = pickPreferredCartridge(stems, ApiModelTables::QuickCoderStems);
    else if (ApiModelTables::SimpleCoderAliases.contains(alias))
        choice.path = pickPreferredCartridge(stems, ApiModelTables::SimpleCoderStems);
    else if (ApiModelTables::HeavyCoderAliases.contains(alias))
        choice.path = pickPreferredCartridge(stems, ApiModelTables::HeavyCoderStems);
    else if (ApiModelTables::AutoCoderAliases.contains(alias) || alias.contains(ApiModelTables::AutoCoderWord))
        choice.path = coderAutoChoice(stems, roles, contents, loadedModelPath);
    else if (ApiModelTables::ReasoningAliases.contains(alias))
        choice.path = pickPreferredCartridge(stems, ApiModelTables::ReasoningStems);
    else if (ApiModelTables::ReflexAliases.contains(alias))
        choice.path = pickPreferredCartridge(stems, ApiModelTables::ReflexStems);

    if (!choice.path && !alias.isEmpty())
    {
        for (const StemEntry &entry : stems)
        {
            if (entry.stem.contains(stemKey))
            {
                choice.path = entry.path;
                break;
            }
        }
    }
    if (!choice.path)
        choice.path = loadedModelPath;
    if (!choice.path)
        choice.path = pickPreferredCartridge(stems, ApiModelTables::HeavyCoderStems);
    if (!choice.path && !stems.isEmpty())
        choice.path = stems.first().path;
    return choice;
}
