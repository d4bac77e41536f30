/*
 * Copies the arguments into owned byte arrays for the UI project.
 */
#include "hostproject.h"

QByteArrayList CollectCommandLineArguments(int argc, const char *const *argv)
{
    QByteArrayList arguments;
    // argc of 0 or 1 gives an empty list.
    for (int i = 1; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));
    return arguments;
}

Embed::Project BuildHostProject(const QByteArrayList &entryArguments)
{
    return Embed::Project::inDataFolder(QStringLiteral("data"), entryArguments);
}
