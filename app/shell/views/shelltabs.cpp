/*
 * Maps the state's tab number to a ShellTab, and a ShellTab to its label.
 */
#include "shell/views/shelltabs.h"

namespace
{
    const char16_t *const kTabLabels[kShellTabCount] = {
        u"LIVE MoE & VESKO CHAT",
        u"STAGING OS & VESKO DECK",
        u"96B / 8x10B SPIKES",
        u"60-AGENT 10-RD RING",
    };
}

ShellTab shellTabForIndex(qint64 tabIndex)
{
    switch (tabIndex)
    {
    case 0:
        return ShellTab::Chat;
    case 1:
        return ShellTab::StagingDeck;
    case 2:
        return ShellTab::Spikes;
    default:
        return ShellTab::Ring;
    }
}

QString shellTabLabel(ShellTab tab)
{
    // The enum's value is the index, so kTabLabels must keep the enum's order.
    return QString::fromUtf16(kTabLabels[static_cast<int>(tab)]);
}
