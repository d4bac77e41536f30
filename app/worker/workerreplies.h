#pragma once

#include <QString>
#include <QVariantMap>

// Builders of the worker's replies, so each reply's keys are written once.
namespace WorkerReplies
{
    QVariantMap simple(QLatin1StringView type);
    QVariantMap error(const QString &message);
    QVariantMap loadError(const QString &message);
    // stats: the 12 doubles of the main-model load.
    QVariantMap loaded(const QString &filePath, const QString &modelDesc, const double *stats, qint64 hotCacheBudgetMb);
    // stats: the 8 doubles of the secondary-model load.
    QVariantMap proxyLoaded(const QString &filePath, const QString &modelDesc, const double *stats);
    // `gen_done` after a failure; without `fullText`.
    QVariantMap genDoneError(const QString &error);
    QVariantMap openAiError(const QString &requestId, const QString &error);
    // The answers of a turn that was stopped: `gen_done` without error or
    // text, and an `openai_result` with the stopped error and flag.
    QVariantMap genDoneStopped();
    QVariantMap openAiStopped(const QString &requestId);
}
