#pragma once

#include <QString>

namespace Embed
{
    // Names of the device channel, rebuilt at run time from stored scrambled
    // lists. Both the host and the UI module take them from here, so they
    // cannot drift apart.

    // The channel's wire name (29 bytes).
    QString deviceChannelName();

    // The name under which the UI asks the host for system statistics (19 bytes).
    QString deviceStatsAlias();

    // A second statistics alias the host also answers (15 bytes).
    QString deviceStatsShortAlias();
}
