#pragma once

#include <optional>

#include <QString>
#include <QStringList>

// Picks the local model file that serves one API completion, from the
// requested alias, the conversation and what is loaded. Reads the model
// folder's listing only; the alias selects among discovered files and is never
// joined into a path.
namespace ApiModelChoice
{
    struct Choice
    {
        std::optional<QString> path;
        QString modelFolder; // where the files were looked for (named in the error)
        // The files to try in order when one fails to load: `path` first,
        // then the loaded model, the preferred heavy coder and every other
        // discovered file, each once. A broken file then costs one failed
        // load, not the request.
        QStringList candidates;
    };

    // The folder part of the loaded model's path when it has one, else the
    // companion app's models folder.
    QString modelFolder(const std::optional<QString> &loadedModelPath, const QString &phoneModelsFolder);

    // requestedModel is used trimmed and lower-cased.
    Choice choose(const QString &requestedModel, const QStringList &roles, const QStringList &contents,
                  const std::optional<QString> &loadedModelPath, const QString &phoneModelsFolder);
}
