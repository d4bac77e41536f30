/*
 * Prepares what a prompt sends to the engine worker on either route. The plain route gets the
 * system prompt plus a window of recent turns, and the multi-leg route gets the names and paths of
 * its models. Both work only on the arguments passed in and change none of them.
 */
#include "shell/chat/historywindow.h"

#include <algorithm>

#include "hub/hubvisibility.h"
#include "shell/chat/assistanttext.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // Turns sent before the new user turn's answer: the last 8, ending with it.
    constexpr qsizetype kHistoryTurns = 8;
}

ChatHistoryWindow buildChatHistoryWindow(const QString &systemPrompt, const QList<ChatTurnItem> &messages)
{
    ChatHistoryWindow window{{u"system"_s}, {systemPrompt}};
    const qsizetype n = messages.size();
    // With 12 messages i runs from 3 to 10, which is eight turns without the last. With one
    // message or none the loop does not run, and only the system prompt is sent.
    for (qsizetype i = std::max<qsizetype>(0, n - 1 - kHistoryTurns); i <= n - 2; ++i)
    {
        const ChatTurnItem &turn = messages.at(i);
        window.roles.append(turn.role);
        const QString text = turn.text.toString();
        window.contents.append(turn.role == u"assistant"_s ? stripThinkTagsForHistory(text) : text);
    }
    return window;
}

QString legNameOfTitle(const QString &title)
{
    const qsizetype paren = title.indexOf(u'(');
    return (paren < 0 ? title : title.left(paren)).trimmed();
}

std::optional<MultiLegPlan> planMultiLegRoute(const QStringList &selectedLegIds, const QString &reconcilerId,
                                              const HubModelList &catalogue,
                                              const DownloadedModels &downloadedModels, const QString &modelsDir)
{
    MultiLegPlan plan;
    const auto pathOf = [&](const HubModelSpec &spec) { return modelsDir + u'/' + spec.fileName; };
    for (const QString &id : selectedLegIds)
    {
        for (const HubModelSpec &spec : catalogue)
        {
            // A selected leg that is not downloaded is skipped without notice, so the plan may
            // hold fewer legs than were selected.
            if (spec.modelId != id || !isSpecDownloaded(spec, downloadedModels))
                continue;
            plan.legPaths.append(pathOf(spec));
            plan.legNames.append(legNameOfTitle(spec.title));
        }
    }

    const auto reconciler = std::find_if(catalogue.cbegin(), catalogue.cend(), [&](const HubModelSpec &spec) {
        return spec.modelId == reconcilerId && isSpecDownloaded(spec, downloadedModels);
    });
    // Must come before the iterator is dereferenced below, as it may be the end of the catalogue.
    if (plan.legPaths.isEmpty() || reconciler == catalogue.cend())
        return std::nullopt;
    plan.reconcilerName = legNameOfTitle(reconciler->title);
    plan.reconcilerPath = pathOf(*reconciler);
    return plan;
}
