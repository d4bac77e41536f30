#pragma once

// The host's own visible texts.
namespace HostTexts
{
    inline constexpr char WindowTitle[] = "CorvaneOS — Pre-Desktop AI Staging Shell & Vesko Reconciler";
    inline constexpr char ModuleLoadFailed[] = "The UI module could not be loaded.";
}
