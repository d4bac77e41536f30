/*
 * Builds the worker's reply maps, each naming its kind under `type`. Engine statistics arrive as
 * bare double arrays and are placed by index, so the indexes here must match the order in which
 * the load call filled them. A failed or stopped turn answers with the same `type` as a finished
 * one and is told apart by its other keys.
 */
#include "workerreplies.h"

#include "replynumbers.h"
#include "workerprotocol.h"

using ReplyNumbers::isFlag;
using ReplyNumbers::roundHalfAway;

QVariantMap WorkerReplies::simple(const QLatin1StringView type)
{
    return {{WorkerReply::Field, QString(type)}};
}

QVariantMap WorkerReplies::error(const QString &message)
{
    return {{WorkerReply::Field, QString(WorkerReply::Error)}, {WorkerKey::Message, message}};
}

QVariantMap WorkerReplies::loadError(const QString &message)
{
    return {{WorkerReply::Field, QString(WorkerReply::LoadError)}, {WorkerKey::Message, message}};
}

QVariantMap WorkerReplies::loaded(const QString &filePath, const QString &modelDesc, const double *stats, const qint64 hotCacheBudgetMb)
{
    // Reads indexes 0 to 11, so the array must hold 12 doubles. The flag and the counts also come
    // as doubles and are converted here, while sizes and times keep their fractions.
    return {
        {WorkerReply::Field, QString(WorkerReply::Loaded)},
        {WorkerKey::FilePath, filePath},
        {WorkerKey::ModelDesc, modelDesc},
        {WorkerKey::OdirectEnabled, isFlag(stats[0])},
        {WorkerKey::OdirectActiveFds, roundHalfAway(stats[1])},
        {WorkerKey::ParamsBillions, stats[2]},
        {WorkerKey::TotalFileMb, stats[3]},
        {WorkerKey::ColdMoeExpertsMb, stats[4]},
        {WorkerKey::HotBackboneMb, stats[5]},
        {WorkerKey::NLayers, roundHalfAway(stats[6])},
        {WorkerKey::NExperts, roundHalfAway(stats[7])},
        {WorkerKey::NExpertUsed, roundHalfAway(stats[8])},
        {WorkerKey::LoadTimeMs, stats[9]},
        {WorkerKey::RssAfterLoadMb, stats[10]},
        {WorkerKey::residentMb(), stats[11]},
        {WorkerKey::HotCacheBudgetMb, hotCacheBudgetMb},
    };
}

QVariantMap WorkerReplies::proxyLoaded(const QString &filePath, const QString &modelDesc, const double *stats)
{
    // The layout is not the main model's: load time is at 4 here but at 9 there. Index 3 is left
    // out, as are 6 and 7.
    return {
        {WorkerReply::Field, QString(WorkerReply::ProxyLoaded)},
        {WorkerKey::FilePath, filePath},
        {WorkerKey::ModelDesc, modelDesc},
        {WorkerKey::ParamsBillions, stats[0]},
        {WorkerKey::TotalFileMb, stats[1]},
        {WorkerKey::NLayers, roundHalfAway(stats[2])},
        {WorkerKey::LoadTimeMs, stats[4]},
        {WorkerKey::RssAfterLoadMb, stats[5]},
    };
}

QVariantMap WorkerReplies::genDoneError(const QString &error)
{
    return {{WorkerReply::Field, QString(WorkerReply::GenDone)}, {WorkerKey::ErrorText, error}};
}

QVariantMap WorkerReplies::openAiError(const QString &requestId, const QString &error)
{
    return {{WorkerReply::Field, QString(WorkerReply::OpenAiResult)}, {WorkerKey::RequestId, requestId}, {WorkerKey::ErrorText, error}};
}

QVariantMap WorkerReplies::genDoneStopped()
{
    // The error key is present but holds an invalid QVariant, so contains() is true while the
    // value reads as null.
    return {{WorkerReply::Field, QString(WorkerReply::GenDone)}, {WorkerKey::ErrorText, QVariant()}};
}

QVariantMap WorkerReplies::openAiStopped(const QString &requestId)
{
    // Built on the error reply, so a reader that knows only the error key still sees the turn end.
    QVariantMap reply = openAiError(requestId, QStringLiteral("Generation stopped"));
    reply.insert(WorkerKey::Stopped, true);
    return reply;
}
