#pragma once

#include <array>
#include <cstdint>

// The XOR table the first 32 bytes of the asset header are stored under. The
// asset is written by the build (tools/makecoreasset) with this same table.
namespace AssetHeaderTable
{
    inline constexpr std::array<std::uint8_t, 32> Key = {
        0x5a, 0xc3, 0x17, 0x8e, 0x31, 0xf4, 0x6b, 0x02, 0x9d, 0x48, 0xe6, 0x27, 0xb0, 0x7f, 0x13, 0xcc,
        0x84, 0x3e, 0xd9, 0x65, 0x0a, 0xa7, 0x52, 0xfb, 0x2c, 0x91, 0x6e, 0x38, 0xc5, 0x0f, 0xba, 0x74,
    };
    // Bytes the file must hold at least, and where the count sits.
    inline constexpr int MinBytes = 64;
    inline constexpr int LanguageCountOffset = 12;
    // The asset's path inside the module's asset folder.
    inline constexpr char AssetName[] = "cv_g72_core.dat";
}
