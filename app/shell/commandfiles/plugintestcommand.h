#pragma once

#include <functional>

#include <QString>

#include <nlohmann/json.hpp>

#include "common/jsonreader.h"

class IDeviceChannel;

// `plugin_test`: one of the host's plugin actions, called with the command's
// own values. Its result is a short map of its own, {id, action, status} plus
// what the action adds; a failed call (the host serves none of these) or an
// unknown action gives status "error" with the failure's text. `done` gets
// the map once the host has answered (or at once for an unknown action).
// Throws JsonTypeError when `action` is not a string, before anything is called.
void runPluginTestCommand(IDeviceChannel &channel, const JsonReader &command, const QString &id,
                          std::function<void(const nlohmann::ordered_json &result)> done);
