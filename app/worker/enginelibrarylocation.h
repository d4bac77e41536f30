#pragma once

#include <QLatin1StringView>
#include <QStringList>

// Where the UI module looks for the engine library. The library ships in the
// host executable's folder; a bare name is not searched there on Linux, so the
// absolute path in that folder comes first and the loader's own search path
// (LD_LIBRARY_PATH, system folders) second.
namespace EngineLibraryLocation
{
    using namespace Qt::Literals::StringLiterals;

    inline constexpr QLatin1StringView FileName = "libcorvane_llama_moe.so"_L1;

    // Paths to try in order. Call on the UI thread (it reads the application
    // folder); without an application object only the plain name is left.
    QStringList defaultCandidates();
}
