#include "pluginprefs.h"

#include <QFile>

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
    QFile file(*state.sandboxDir + QLatin1StringView(PrefsFileName));
    if (!file.open(QIODevice::ReadOnly) || (file.size() > MaxPrefsBytes))
        return;
    const std::optional<nlohmann::ordered_json> prefs = parseJson(file.readAll());
    if (!prefs || !prefs->is_object() || !state.isShown())
        return;
    const JsonReader reader(*prefs);
    state.pluginFilesPdf = reader.lenientBool("filesPdf").value_or(state.pluginFilesPdf);
    state.pluginIntents = reader.lenientBool("intents").value_or(state.pluginIntents);
    state.pluginHtmlPreview = reader.lenientBool("htmlPreview").value_or(state.pluginHtmlPreview);
    state.requestUpdate();
}
