/*
 * Rebuilds each name on every call from the byte list shared with the host, by unscrambling it and
 * decoding the UTF-8.
 */
#include "embed/devicechannelnames.h"

#include "embed/scramble.h"
#include "g72storedtexts.h"

namespace Embed
{
    QString deviceChannelName()
    {
        return unscramble(G72::Stored::kDeviceChannelName);
    }

    QString deviceStatsAlias()
    {
        return unscramble(G72::Stored::kStatsMethodAlias);
    }

    QString deviceStatsShortAlias()
    {
        return unscramble(G72::Stored::kStatsMethodShortAlias);
    }
}
