/*
 * Fills in the engine library candidates and companion paths; every other field keeps the struct's
 * own initialiser, so turnStops is still null in what defaults() returns.
 */
#include "workerconfig.h"

#include <chrono>

#include "companionpaths.h"
#include "enginelibrarylocation.h"

WorkerConfig WorkerConfig::defaults()
{
    WorkerConfig config;
    config.engineLibraryPaths = EngineLibraryLocation::defaultCandidates();
    config.phoneModelsFolder = CompanionPaths::modelsFolder();
    config.spoolFile = CompanionPaths::spoolFile();
    return config;
}

qint64 WorkerConfig::steadyClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
