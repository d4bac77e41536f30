/*
 * Turns loosely typed message maps into typed command structs. Each fromMessage starts from a
 * default-constructed struct and overwrites it field by field, mostly passing the field's current
 * value as the fallback. A missing or wrongly typed entry therefore keeps the default from the
 * struct, and no error is reported; a caller that needs a field, such as a path, has to check it
 * afterwards.
 */
#include "workercommands.h"

#include "messagevalues.h"
#include "workerprotocol.h"

using namespace MessageValues;

LoadProxyCommand LoadProxyCommand::fromMessage(const QVariantMap &message)
{
    LoadProxyCommand c;
    c.path = readString(message, WorkerKey::Path);
    // The fallback is this struct's own default, 6144, not the 4096 of LoadCommand, so a bare
    // message gives the two loads different context sizes.
    c.nCtx = readInteger(message, WorkerKey::NCtx, c.nCtx);
    c.nThreads = readInteger(message, WorkerKey::NThreads, c.nThreads);
    return c;
}

LoadCommand LoadCommand::fromMessage(const QVariantMap &message)
{
    LoadCommand c;
    c.path = readString(message, WorkerKey::Path);
    c.nCtx = readInteger(message, WorkerKey::NCtx, c.nCtx);
    c.nThreads = readInteger(message, WorkerKey::NThreads, c.nThreads);
    c.odirectMode = readInteger(message, WorkerKey::OdirectMode, c.odirectMode);
    c.hotCacheMb = readInteger(message, WorkerKey::HotCacheMb, c.hotCacheMb);
    // Stays unset when the key is missing or null, while an empty string that was sent counts as
    // set.
    c.autoProxyPath = readOptionalString(message, WorkerKey::AutoProxyPath);
    return c;
}

GenerateCommand GenerateCommand::fromMessage(const QVariantMap &message)
{
    GenerateCommand c;
    // Roles and contents are matched by position. A list with a non-string item is replaced as a
    // whole, so its entries do not shift.
    c.roles = readStringList(message, WorkerKey::Roles);
    c.contents = readStringList(message, WorkerKey::Contents);
    c.userQuery = readString(message, WorkerKey::UserQuery);
    c.autoRoute = readBool(message, WorkerKey::AutoRoute, c.autoRoute);
    c.fromCameraMath = readBool(message, WorkerKey::FromCameraMath, c.fromCameraMath);
    c.cascadeMode = readInteger(message, WorkerKey::CascadeMode, c.cascadeMode);
    c.evictProxyAfterBurst = readBool(message, WorkerKey::EvictProxyAfterBurst, c.evictProxyAfterBurst);
    c.streamTokens = readBool(message, WorkerKey::StreamTokens, c.streamTokens);
    c.temperature = readNumber(message, WorkerKey::Temperature, c.temperature);
    c.maxNewTokens = readInteger(message, WorkerKey::MaxNewTokens, c.maxNewTokens);
    c.modelLoaded = readBool(message, WorkerKey::ModelLoaded, c.modelLoaded);
    return c;
}

GenerateVeskoCommand GenerateVeskoCommand::fromMessage(const QVariantMap &message)
{
    GenerateVeskoCommand c;
    c.legPaths = readStringList(message, WorkerKey::LegPaths);
    c.legNames = readStringList(message, WorkerKey::LegNames);
    c.reconcilerPath = readString(message, WorkerKey::ReconcilerPath);
    // Optional, unlike the path above, so later code can tell a missing name from an empty one.
    c.reconcilerName = readOptionalString(message, WorkerKey::ReconcilerName);
    c.userQuery = readString(message, WorkerKey::UserQuery);
    c.systemPrompt = readString(message, WorkerKey::SystemPrompt);
    c.nThreads = readInteger(message, WorkerKey::NThreads, c.nThreads);
    c.odirectMode = readInteger(message, WorkerKey::OdirectMode, c.odirectMode);
    c.temperature = readNumber(message, WorkerKey::Temperature, c.temperature);
    return c;
}

OpenAiCompleteCommand OpenAiCompleteCommand::fromMessage(const QVariantMap &message)
{
    OpenAiCompleteCommand c;
    c.requestId = readString(message, WorkerKey::RequestId, c.requestId);
    // The lists fall back separately, to "user" and to "Hello", so a bare request still forms one
    // complete message.
    c.roles = readStringList(message, WorkerKey::Roles, c.roles);
    c.contents = readStringList(message, WorkerKey::Contents, c.contents);
    c.requestedModel = readString(message, WorkerKey::RequestedModel, c.requestedModel);
    c.temperature = readNumber(message, WorkerKey::Temperature, c.temperature);
    // JSON numbers arrive as doubles, and readInteger takes them: 512.0 becomes 512.
    c.maxTokens = readInteger(message, WorkerKey::MaxTokens, c.maxTokens);
    c.nThreads = readInteger(message, WorkerKey::NThreads, c.nThreads);
    c.modelsFolder = readString(message, WorkerKey::ModelsFolder, c.modelsFolder);
    c.modelsFolder = readString(message, WorkerKey::ModelsFolder, c.modelsFolder);
    return c;
}
