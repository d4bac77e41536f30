#include "pluginprefs.h"

#include "common/datafilerefusal.h"
#include "common/jsonfile.h"
#include "common/jsonreader.h"
#include "shell/state/corvanemainshellstate.h"

namespace
{
    constexpr char PrefsFileName[] = "/corvane_plugins.json";
    // A preferences file is a few booleans; anything far larger is not one.
    constexpr qint64 MaxPrefsBytes = 1024 * 1024;
}

void loadPluginPrefs(CorvaneMainShellState &state)
{
    if (!state.sandboxDir || state.sandboxDir->isEmpty())
        return;
    const QString path = *state.sandboxDir + QLatin1StringView(PrefsFileName);
    // Read at start-up before the bridge binds: a FIFO or a device planted
    // here is refused at once, never waited on.
    const JsonFileRead prefs = readJsonFile(path, MaxPrefsBytes);
    if (prefs.status == JsonFileRead::Status::Refused)
        logRefusedDataFile(path, prefs.reason, state.sandboxDir);
    if (prefs.status != JsonFileRead::Status::Read)
        return;
    if (!prefs.value->is_object())
    {
        logRefusedDataFile(path, QStringLiteral("not a JSON object"), state.sandboxDir);
        return;
    }
    if (!state.isShown())
        return;
    const JsonReader reader(*prefs.value);
    state.pluginFilesPdf = reader.lenientBool("filesPdf").value_or(state.pluginFilesPdf);
    state.pluginIntents = reader.lenientBool("intents").value_or(state.pluginIntents);
    state.pluginHtmlPreview = reader.lenientBool("htmlPreview").value_or(state.pluginHtmlPreview);
    state.requestUpdate();
}
