#pragma once

// Keys of the host's settings store.
namespace HostSettingKeys
{
    // 0: dark title bar and palette; any other number: light; absent: follow the desktop.
    inline constexpr char AppsUseLightTheme[] = "Personalize/AppsUseLightTheme";
}
