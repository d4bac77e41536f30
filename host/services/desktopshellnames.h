#pragma once

#include <array>

// Process names of the common desktop shells (panels and desktop drawers).
inline constexpr std::array<const char *, 10> DesktopShellProcessNames = {
    "gnome-shell", "plasmashell", "xfdesktop", "xfce4-panel", "mate-panel",
    "cinnamon", "budgie-panel", "lxqt-panel", "lxpanel", "enlightenment",
};
