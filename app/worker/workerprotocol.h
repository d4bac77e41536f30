#pragma once

#include <QLatin1StringView>
#include <QString>

// Names of the engine worker's message protocol, in one place for the worker
// and every reader of its replies. A command map names itself under `cmd`, a
// reply map under `type`; every other key is listed here once.
namespace WorkerCmd
{
    using namespace Qt::Literals::StringLiterals;

    inline constexpr QLatin1StringView Field = "cmd"_L1;

    // Answered without ever opening the engine library.
    inline constexpr QLatin1StringView Unload = "unload"_L1;
    inline constexpr QLatin1StringView FlushCache = "flush_cache"_L1;
    inline constexpr QLatin1StringView UnloadProxy = "unload_proxy"_L1;
    // Need the engine binding first.
    inline constexpr QLatin1StringView LoadProxy = "load_proxy"_L1;
    inline constexpr QLatin1StringView Load = "load"_L1;
    inline constexpr QLatin1StringView Generate = "generate"_L1;
    inline constexpr QLatin1StringView GenerateVesko = "generate_vesko"_L1;
    inline constexpr QLatin1StringView OpenAiComplete = "openai_complete"_L1;
}

namespace WorkerReply
{
    using namespace Qt::Literals::StringLiterals;

    inline constexpr QLatin1StringView Field = "type"_L1;

    inline constexpr QLatin1StringView Error = "error"_L1;
    inline constexpr QLatin1StringView Loaded = "loaded"_L1;
    inline constexpr QLatin1StringView LoadError = "load_error"_L1;
    inline constexpr QLatin1StringView ProxyLoaded = "proxy_loaded"_L1;
    inline constexpr QLatin1StringView Unloaded = "unloaded"_L1;
    inline constexpr QLatin1StringView ProxyUnloaded = "proxy_unloaded"_L1;
    inline constexpr QLatin1StringView CacheFlushed = "cache_flushed"_L1;
    inline constexpr QLatin1StringView Stage12Done = "stage12_done"_L1;
    inline constexpr QLatin1StringView PrefillDone = "prefill_done"_L1;
    inline constexpr QLatin1StringView TokenUpdate = "token_update"_L1;
    inline constexpr QLatin1StringView GenDone = "gen_done"_L1;
    inline constexpr QLatin1StringView OpenAiResult = "openai_result"_L1;
}

namespace WorkerKey
{
    using namespace Qt::Literals::StringLiterals;

    // Command keys.
    inline constexpr QLatin1StringView Path = "path"_L1;
    inline constexpr QLatin1StringView NCtx = "nCtx"_L1;
    inline constexpr QLatin1StringView NThreads = "nThreads"_L1;
    inline constexpr QLatin1StringView OdirectMode = "odirectMode"_L1;
    inline constexpr QLatin1StringView HotCacheMb = "hotCacheMb"_L1;
    inline constexpr QLatin1StringView AutoProxyPath = "autoProxyPath"_L1;
    inline constexpr QLatin1StringView Roles = "roles"_L1;
    inline constexpr QLatin1StringView Contents = "contents"_L1;
    inline constexpr QLatin1StringView UserQuery = "userQuery"_L1;
    inline constexpr QLatin1StringView AutoRoute = "autoRoute"_L1;
    inline constexpr QLatin1StringView FromCameraMath = "fromCameraMath"_L1;
    inline constexpr QLatin1StringView CascadeMode = "cascadeMode"_L1;
    inline constexpr QLatin1StringView EvictProxyAfterBurst = "evictProxyAfterBurst"_L1;
    inline constexpr QLatin1StringView StreamTokens = "streamTokens"_L1;
    inline constexpr QLatin1StringView Temperature = "temperature"_L1;
    inline constexpr QLatin1StringView MaxNewTokens = "maxNewTokens"_L1;
    inline constexpr QLatin1StringView ModelLoaded = "modelLoaded"_L1;
    inline constexpr QLatin1StringView LegPaths = "legPaths"_L1;
    inline constexpr QLatin1StringView LegNames = "legNames"_L1;
    inline constexpr QLatin1StringView ReconcilerPath = "reconcilerPath"_L1;
    inline constexpr QLatin1StringView ReconcilerName = "reconcilerName"_L1;
    inline constexpr QLatin1StringView SystemPrompt = "systemPrompt"_L1;
    inline constexpr QLatin1StringView RequestId = "requestId"_L1;
    inline constexpr QLatin1StringView RequestedModel = "requestedModel"_L1;
    inline constexpr QLatin1StringView MaxTokens = "maxTokens"_L1;
    // Where an API turn looks for models while none is loaded.
    inline constexpr QLatin1StringView ModelsFolder = "modelsFolder"_L1;
    // Optional on any command; every reply the command causes carries it back,
    // so the shell can tell a stopped turn's late replies from the next turn's.
    inline constexpr QLatin1StringView TurnTag = "turnTag"_L1;

    // Reply keys.
    // An `openai_result` of a turn that was stopped (true; absent otherwise).
    inline constexpr QLatin1StringView Stopped = "stopped"_L1;
    // The token limit an API turn ran with, so its answer can say whether the
    // limit ended it.
    inline constexpr QLatin1StringView TokenLimit = "tokenLimit"_L1;
    inline constexpr QLatin1StringView Message = "message"_L1;
    inline constexpr QLatin1StringView FilePath = "filePath"_L1;
    inline constexpr QLatin1StringView ModelDesc = "modelDesc"_L1;
    inline constexpr QLatin1StringView OdirectEnabled = "odirectEnabled"_L1;
    inline constexpr QLatin1StringView OdirectActiveFds = "odirectActiveFds"_L1;
    inline constexpr QLatin1StringView ParamsBillions = "paramsBillions"_L1;
    inline constexpr QLatin1StringView TotalFileMb = "totalFileMb"_L1;
    inline constexpr QLatin1StringView ColdMoeExpertsMb = "coldMoeExpertsMb"_L1;
    inline constexpr QLatin1StringView HotBackboneMb = "hotBackboneMb"_L1;
    inline constexpr QLatin1StringView NLayers = "nLayers"_L1;
    inline constexpr QLatin1StringView NExperts = "nExperts"_L1;
    inline constexpr QLatin1StringView NExpertUsed = "nExpertUsed"_L1;
    inline constexpr QLatin1StringView LoadTimeMs = "loadTimeMs"_L1;
    inline constexpr QLatin1StringView RssAfterLoadMb = "rssAfterLoadMb"_L1;
    inline constexpr QLatin1StringView HotCacheBudgetMb = "hotCacheBudgetMb"_L1;
    // The devices of the main model (empty: the CPU alone), its layers on
    // them and in all, and the GPUs the inference library found.
    inline constexpr QLatin1StringView Device = "device"_L1;
    inline constexpr QLatin1StringView DeviceLayers = "deviceLayers"_L1;
    inline constexpr QLatin1StringView DeviceLayersTotal = "deviceLayersTotal"_L1;
    inline constexpr QLatin1StringView GpusFound = "gpusFound"_L1;
    inline constexpr QLatin1StringView SilentApiSwap = "silentApiSwap"_L1;
    inline constexpr QLatin1StringView Stage1Ms = "stage1Ms"_L1;
    inline constexpr QLatin1StringView RouteGear = "routeGear"_L1;
    inline constexpr QLatin1StringView NotDetected = "notDetected"_L1;
    inline constexpr QLatin1StringView MathSolved = "mathSolved"_L1;
    inline constexpr QLatin1StringView MathValue = "mathValue"_L1;
    inline constexpr QLatin1StringView ProxyRan = "proxyRan"_L1;
    inline constexpr QLatin1StringView ProxyTokens = "proxyTokens"_L1;
    inline constexpr QLatin1StringView ProxyMs = "proxyMs"_L1;
    inline constexpr QLatin1StringView ProxyTokPerSec = "proxyTokPerSec"_L1;
    inline constexpr QLatin1StringView RssAfterStepOffMb = "rssAfterStepOffMb"_L1;
    inline constexpr QLatin1StringView VoiceMmapMb = "voiceMmapMb"_L1;
    inline constexpr QLatin1StringView StenoBrief = "stenoBrief"_L1;
    inline constexpr QLatin1StringView Glyphs8 = "glyphs8"_L1;
    inline constexpr QLatin1StringView PromptTokens = "promptTokens"_L1;
    inline constexpr QLatin1StringView PrefillMs = "prefillMs"_L1;
    inline constexpr QLatin1StringView PrefillTokS = "prefillTokS"_L1;
    inline constexpr QLatin1StringView PrefillOdirectMb = "prefillOdirectMb"_L1;
    inline constexpr QLatin1StringView PrefillOdirectMbS = "prefillOdirectMbS"_L1;
    inline constexpr QLatin1StringView ProcessRssMb = "processRssMb"_L1;
    inline constexpr QLatin1StringView FullText = "fullText"_L1;
    inline constexpr QLatin1StringView GenTokens = "genTokens"_L1;
    inline constexpr QLatin1StringView TokPerSec = "tokPerSec"_L1;
    inline constexpr QLatin1StringView AvgOdirectMbS = "avgOdirectMbS"_L1;
    inline constexpr QLatin1StringView LastBurstMbS = "lastBurstMbS"_L1;
    inline constexpr QLatin1StringView ExpertsStreamed = "expertsStreamed"_L1;
    inline constexpr QLatin1StringView HotCacheUsedMb = "hotCacheUsedMb"_L1;
    inline constexpr QLatin1StringView TurnWallSec = "turnWallSec"_L1;
    inline constexpr QLatin1StringView Ch6Status = "ch6Status"_L1;
    inline constexpr QLatin1StringView ActiveChannels = "activeChannels"_L1;
    inline constexpr QLatin1StringView TotalSweeps = "totalSweeps"_L1;
    inline constexpr QLatin1StringView WasBurstMode = "wasBurstMode"_L1;
    inline constexpr QLatin1StringView VortexSummary = "vortexSummary"_L1;
    inline constexpr QLatin1StringView KernelHealthSummary = "kernelHealthSummary"_L1;
    inline constexpr QLatin1StringView ErrorText = "error"_L1;
    // An API turn's model files that failed to load and were passed over:
    // a list of {file, code} maps, absent when none was.
    inline constexpr QLatin1StringView SkippedModels = "skippedModels"_L1;
    inline constexpr QLatin1StringView File = "file"_L1;
    inline constexpr QLatin1StringView Code = "code"_L1;
    inline constexpr QLatin1StringView RestoreInputText = "restoreInputText"_L1;
    inline constexpr QLatin1StringView SkipTts = "skipTts"_L1;
    inline constexpr QLatin1StringView Text = "text"_L1;
    inline constexpr QLatin1StringView Model = "model"_L1;
    inline constexpr QLatin1StringView Sweeps = "sweeps"_L1;
    inline constexpr QLatin1StringView StreamedMb = "streamedMb"_L1;
    inline constexpr QLatin1StringView HotCacheHitPct = "hotCacheHitPct"_L1;
    inline constexpr QLatin1StringView WallSec = "wallSec"_L1;
    // An API turn's prefill and burst time, in seconds at nanosecond grain.
    inline constexpr QLatin1StringView EngineSec = "engineSec"_L1;
    inline constexpr QLatin1StringView RssMb = "rssMb"_L1;

    // The three statistics keys whose texts are stored scrambled; the worker
    // writes and the shell reads them through these calls only.
    QString residentMb();   // MiB of the mapped model file resident in memory
    QString streamedMb();   // MiB read by the expert stream in the turn
    QString zeroStallPct(); // percent of expert reads served without a wait
}
