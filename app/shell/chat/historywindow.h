#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "hub/downloadedmodels.h"
#include "hub/hubmodelspec.h"
#include "shell/records/chatturnitem.h"

// What a typed prompt hands the engine worker.

// The plain route's chat: roles and contents, item i of one belongs to item i
// of the other.
struct ChatHistoryWindow
{
    QStringList roles;
    QStringList contents;
};

// The persona's system prompt, then at most the last 8 turns before the new
// (empty) assistant turn, which is the last entry of `messages` and is never
// sent; assistant turns go without their think blocks.
ChatHistoryWindow buildChatHistoryWindow(const QString &systemPrompt, const QList<ChatTurnItem> &messages);

// The multi-leg route's models: leg names and paths (parallel lists) and the
// reconciler.
struct MultiLegPlan
{
    QStringList legNames;
    QStringList legPaths;
    QString reconcilerName;
    QString reconcilerPath;
};

// Downloaded catalogue entries for the selected legs, in selection order, and
// the reconciler; none unless at least one leg and the reconciler are there.
std::optional<MultiLegPlan> planMultiLegRoute(const QStringList &selectedLegIds, const QString &reconcilerId,
                                              const HubModelList &catalogue,
                                              const DownloadedModels &downloadedModels, const QString &modelsDir);

// A catalogue title up to its first "(", trimmed.
QString legNameOfTitle(const QString &title);
