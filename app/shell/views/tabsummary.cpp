#include "shell/views/tabsummary.h"

#include "shell/state/corvanemainshellstate.h"

namespace
{
    QString joined(const QStringList &items)
    {
        return items.join(QStringLiteral(" \u2022 "));
    }

    QStringList chatLines(const CorvaneMainShellState &state)
    {
        QStringList names;
        for (const PersonaPreset &persona : state.personas)
            names << persona.name;
        QStringList listed;
        // With no visible models this line reads "none yet"; the personas line has no such
        // fallback and ends after its colon.
        for (const HubModelSpec &spec : state.visibleHubModels())
            listed << spec.title;
        QStringList lines{
            QStringLiteral("Personas: %1").arg(joined(names)),
            QStringLiteral("Models listed in the hub: %1").arg(listed.isEmpty() ? QStringLiteral("none yet")
                                                                                 : joined(listed)),
            QStringLiteral("Notepad: %1").arg(state.notepadStatus),
        };
        // The banner is optional, so the list has three lines without it and four with it.
        if (state.statusBanner)
            lines << *state.statusBanner;
        return lines;
    }
}

QStringList tabSummaryLines(ShellTab tab, const CorvaneMainShellState &state)
{
    switch (tab)
    {
    case ShellTab::Chat:
        return chatLines(state);
    case ShellTab::StagingDeck:
        // The two-string arg() fills %1 and %2 in one pass, so a "%2" inside the device name is
        // not replaced by the SoC name.
        return {state.stagingStatus,
                QStringLiteral("%1 \u2022 %2 \u2022 %3 threads").arg(state.deviceModel, state.socModel)
                    .arg(state.cpuThreads),
                QStringLiteral("GPU: %1").arg(state.gpuModel)};
    case ShellTab::Spikes:
        return {QStringLiteral("Biomimetic cascade legs: %1").arg(joined(state.bioLegNames)),
                QStringLiteral("Octa swarm legs: %1").arg(joined(state.octaLegNames))};
    case ShellTab::Ring:
        return {state.ringStatus, QStringLiteral("Rounds done: %1 / 10").arg(state.ringRoundsDone)};
    }
    // A tab value that matches no case gives an empty list.
    return {};
}
