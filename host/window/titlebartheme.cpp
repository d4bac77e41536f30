/*
 * Turns the stored light-theme number into a Qt colour scheme and hands it to the application's
 * style hints. The choice itself is a function of the number alone, so it can be tested without
 * settings or a running application.
 */
#include "titlebartheme.h"

#include <QGuiApplication>
#include <QStyleHints>

#include "../settings/hostsettingkeys.h"
#include "../settings/hostsettings.h"

std::optional<Qt::ColorScheme> TitleBarSchemeFor(std::optional<qint32> appsUseLightTheme)
{
    if (!appsUseLightTheme)
        return std::nullopt;
    return *appsUseLightTheme == 0 ? Qt::ColorScheme::Dark : Qt::ColorScheme::Light;
}

void ApplyTitleBarTheme(const HostSettings &settings)
{
    const std::optional<Qt::ColorScheme> scheme =
        TitleBarSchemeFor(settings.ReadInt32(QLatin1String(HostSettingKeys::AppsUseLightTheme)));
    if (!scheme)
        return;
    QStyleHints *hints = QGuiApplication::styleHints();
    // Setting the same scheme again would only echo another theme change.
    if (hints->colorScheme() != *scheme)
        hints->setColorScheme(*scheme);
}
