#pragma once

class CorvaneMainShellState;

// Reads corvane_plugins.json in the sandbox folder (read only): the booleans
// `filesPdf`, `intents` and `htmlPreview` set the plugin fields; a missing
// key, a value that is not a boolean, an unreadable file or invalid JSON
// leave the fields as they are.
void loadPluginPrefs(CorvaneMainShellState &state);
