#pragma once

// The entry contract of a UI module: a shared library the host loads from its
// data folder (data/libapp.so next to the executable) and starts once.
//
// The module exports two C symbols:
//
//   int32_t corvane_app_abi_version(void);
//       Returns CORVANE_APP_ABI_VERSION as the module was built. The host
//       refuses a module whose number differs from its own.
//
//   int32_t corvane_app_entry(Embed::UiEngine *engine, int32_t argc, const char *const *argv);
//       Called once on the GUI thread after the host has registered its
//       channels. engine stays valid until the host shuts the view down; the
//       module reaches the host's channels through engine->messenger() and
//       installs its root widget with engine->setRootView(). argv holds argc
//       NUL-terminated UTF-8 strings (the host's own arguments after the
//       program name), valid only during the call. Returns 0 on success; any
//       other value makes the host report that the UI module failed to start.
//
// The module and the host are built in one tree with the same compiler and Qt,
// so a C++ object may cross this C-linkage boundary.

#include <cstdint>

#define CORVANE_APP_ABI_VERSION 1
#define CORVANE_APP_ABI_SYMBOL "corvane_app_abi_version"
#define CORVANE_APP_ENTRY_SYMBOL "corvane_app_entry"

namespace Embed
{
    class UiEngine;
}

extern "C"
{
    using CorvaneAppAbiVersionFn = int32_t (*)();
    using CorvaneAppEntryFn = int32_t (*)(Embed::UiEngine *engine, int32_t argc, const char *const *argv);
}

// Put in front of the two definitions in the module so they stay exported
// whatever visibility the module is built with.
#define CORVANE_APP_EXPORT extern "C" __attribute__((visibility("default")))
