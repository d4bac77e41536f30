#pragma once

#include <optional>

#include <Qt>

class HostSettings;

// The colour scheme for the light-theme setting: 0 is dark, any other number
// light; no setting means "leave it to the desktop".
std::optional<Qt::ColorScheme> TitleBarSchemeFor(std::optional<qint32> appsUseLightTheme);

// Asks Qt for the scheme the settings store names, so that the title bar (as
// far as the window manager follows the application) and the palette match.
// Without a setting the desktop's own light or dark choice stays in force.
void ApplyTitleBarTheme(const HostSettings &settings);
