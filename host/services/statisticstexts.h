#pragma once

#include <QtTypes>

// Fixed texts and figures of the statistics reply, used as the UI expects them.
namespace StatisticsTexts
{
    inline constexpr char DeviceModelPrefix[] = "Corvane Staging OS (";
    inline constexpr char DeviceModelSuffix[] = "-Thread x64 Rig)";
    inline constexpr char Release[] = "Windows x64 Direct-I/O (FILE_FLAG_NO_BUFFERING QD=8)";
    inline constexpr char CpuBrandFallback[] = "x86_64 AVX2 Desktop Processor";
    inline constexpr char GpuNameFallback[] = "DirectX 12 GPU";
    // Adapters whose name holds this are basic display drivers, never chosen.
    inline constexpr char BasicAdapterMarker[] = "Microsoft Basic";
    // Nothing measures video memory; the UI gets a fixed 2 GiB.
    inline constexpr qint64 GpuVramBytes = 2147483648LL;
}
