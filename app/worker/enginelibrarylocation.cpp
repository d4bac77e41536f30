/*
 * Lists the engine library's candidate paths, one or two entries long, with the bare file name
 * last.
 */
#include "enginelibrarylocation.h"

#include <QCoreApplication>

QStringList EngineLibraryLocation::defaultCandidates()
{
    QStringList paths;
    if (QCoreApplication::instance())
        paths.append(QCoreApplication::applicationDirPath() + u'/' + FileName);
    paths.append(FileName);
    return paths;
}
