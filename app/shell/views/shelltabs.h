#pragma once

#include <QString>
#include <QtGlobal>

// The shell's four tabs, in the top bar's order.
enum class ShellTab
{
    Chat = 0,
    StagingDeck = 1,
    Spikes = 2,
    Ring = 3,
};

inline constexpr int kShellTabCount = 4;

// Any index outside 0..2 shows the ring tab.
ShellTab shellTabForIndex(qint64 tabIndex);
QString shellTabLabel(ShellTab tab);
