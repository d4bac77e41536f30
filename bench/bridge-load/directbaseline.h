#pragma once

#include <QString>
#include <QStringList>

// The same completion as the bridge runs, through the engine exports directly:
// one prefill (cv_g72_06) and one finish (cv_g72_21, else cv_g72_10) per call,
// on a model mounted once. The fastest of several batches, so a busy machine's
// stalls do not count.
struct DirectBaseline
{
    double usPerCompletion = -1.0; // below 0: the library or model failed
    QString error;
};

DirectBaseline measureDirectCompletion(const QString &engineLibrary, const QString &modelPath, const QStringList &roles,
                                       const QStringList &contents, int maxTokens, int completions);
