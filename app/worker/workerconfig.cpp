#include "workerconfig.h"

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
