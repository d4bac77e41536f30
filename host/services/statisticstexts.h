#pragma once

#include <QtTypes>

// Fixed texts and figures of the statistics reply, used as the UI expects them.
// The release names the engine's read mode here: O_DIRECT handles, read
// through io_uring up to 64 reads deep where the kernel allows it.
namespace StatisticsTexts
{
    inline constexpr char DeviceModelPrefix[] = "Corvane Staging OS (";
    inline constexpr char DeviceModelSuffix[] = "-Thread x64 Rig)";
    inline constexpr char Release[] = "Linux x64 Direct-I/O (O_DIRECT, io_uring QD<=64)";
    inline constexpr char CpuBrandFallback[] = "x86_64 AVX2 Desktop Processor";
    // No graphics adapter but basic framebuffers: this machine computes on
    // its processor alone (the Windows text, "DirectX 12 GPU", would claim one).
    inline constexpr char NoGpu[] = "No GPU found (CPU only)";
    // Adapters whose name holds this are basic display drivers, never chosen.
    inline constexpr char BasicAdapterMarker[] = "Microsoft Basic";
}
