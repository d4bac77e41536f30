#pragma once

#include <QString>
#include <QStringList>

// The chat tab's fixed texts.
namespace ChatTexts
{
    QString emptyStateTitle(bool modelLoaded);
    QString emptyStateLine();
    // The four starter prompts, in the order the chips show them.
    QStringList starterPrompts();
    // An assistant turn's answer before any text arrived.
    QString spoolPlaceholder();
    QString inputHint(bool modelLoaded);
    QString sendLabel();
    QString stopLabel();
}
