#pragma once

#include <array>

#include <QRgb>

// Colours of the glyph squares: the 16-colour palette that a word's frame and
// accent fields index, and the fixed colours of the unlit parts.
namespace GlyphPalette
{
    inline constexpr std::array<QRgb, 16> kColours = {
        0xFFF24752, 0xFFFAC72E, 0xFF2EC7FA, 0xFF33E68C, 0xFFB566FF, 0xFFFF8C24, 0xFFECF4FF, 0xFF3B78FF,
        0xFFFF4DB8, 0xFFA6F22E, 0xFF00D6BD, 0xFFFF6E59, 0xFF6E66FF, 0xFF75FFD6, 0xFF9EB0C7, 0xFFFFB899,
    };
    inline constexpr QRgb kTile = 0xFF0B1324;
    inline constexpr QRgb kUnlitRay = 0xFF24324D;
    inline constexpr QRgb kUnlitDot = 0xFF2D3E5E;
    inline constexpr QRgb kDisc = 0xFF111E38;
}
