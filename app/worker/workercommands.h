#pragma once

#include <optional>

#include <QString>
#include <QStringList>
#include <QVariantMap>

// Typed forms of the commands that need the engine, with the worker's own
// defaults for absent, null or wrongly typed keys. (The controller sends its
// own fixed values; these defaults are what the worker assumes without them.)
struct LoadProxyCommand
{
    QString path;
    qint64 nCtx = 6144;
    qint64 nThreads = 8;

    static LoadProxyCommand fromMessage(const QVariantMap &message);
};

struct LoadCommand
{
    QString path;
    qint64 nCtx = 4096;
    qint64 nThreads = 8;
    qint64 odirectMode = 2;
    qint64 hotCacheMb = 0;
    std::optional<QString> autoProxyPath;

    static LoadCommand fromMessage(const QVariantMap &message);
};

struct GenerateCommand
{
    QStringList roles;
    QStringList contents;
    QString userQuery;
    bool autoRoute = true;
    bool fromCameraMath = false;
    qint64 cascadeMode = 0;
    bool evictProxyAfterBurst = true;
    bool streamTokens = false;
    double temperature = 0.4;
    qint64 maxNewTokens = 384;
    bool modelLoaded = true;

    static GenerateCommand fromMessage(const QVariantMap &message);
};

struct GenerateVeskoCommand
{
    QStringList legPaths;
    QStringList legNames; // carried, not used further
    QString reconcilerPath;
    std::optional<QString> reconcilerName;
    QString userQuery;
    QString systemPrompt;
    qint64 nThreads = 8;
    qint64 odirectMode = 0; // read and not used further
    double temperature = 0.35;

    static GenerateVeskoCommand fromMessage(const QVariantMap &message);
};

struct OpenAiCompleteCommand
{
    QString requestId = QStringLiteral("req_0");
    QStringList roles = {QStringLiteral("user")};
    QStringList contents = {QStringLiteral("Hello")};
    QString requestedModel = QStringLiteral("corvane-coder");
    double temperature = 0.2;
    qint64 maxTokens = 2048;
    qint64 nThreads = 8;
    QString modelsFolder; // empty: the worker's own

    static OpenAiCompleteCommand fromMessage(const QVariantMap &message);
};
