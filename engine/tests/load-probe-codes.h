// Exit codes of engine-load-probe: every way a load can end cleanly has one.
// Any other ending (a signal, a sanitizer report, a time-out) is a fault.
#pragma once

inline constexpr int kProbeLoaded      = 0;
inline constexpr int kProbeRefused     = 20;  // -2
inline constexpr int kProbeNoContext   = 21;  // -3
inline constexpr int kProbeOtherResult = 22;
inline constexpr int kProbeUsage       = 64;
