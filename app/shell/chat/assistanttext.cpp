/*
 * Turns raw model output into what a bubble shows and what goes back as history. Channel-tag
 * answers are first rewritten by cleanAssistantDisplay into think-tag form, which is the only form
 * the other two functions understand. From there splitCortexAndFinal separates reasoning from
 * answer for display, while stripThinkTagsForHistory drops the reasoning. All of them accept text
 * that is still streaming in.
 */
#include "shell/chat/assistanttext.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    const QString kThinkOpen = u"<think>"_s;
    const QString kThinkClose = u"</think>"_s;
    const QString kChannel = u"<|channel|>"_s;
    const QString kAnalysis = u"<|channel|>analysis<|message|>"_s;
    const QString kFinal = u"<|channel|>final<|message|>"_s;
    const QString kEnd = u"<|end|>"_s;
    const QString kReturn = u"<|return|>"_s;
    const QString kStartAssistant = u"<|start|>assistant"_s;

    QString trimmedStart(const QString &text)
    {
        qsizetype i = 0;
        while ((i < text.size()) && text.at(i).isSpace())
            ++i;
        return text.mid(i);
    }
}

QString cleanAssistantDisplay(const QString &text)
{
    if (!text.contains(kChannel))
        return text;

    const qsizetype finalAt = text.indexOf(kFinal);
    if (finalAt < 0)
    {
        // An analysis that is still being written reads as an open think block.
        QString open = text;
        // The block gets no closing tag, so splitCortexAndFinal reports this text as still
        // thinking.
        open.replace(kAnalysis, kThinkOpen);
        open.remove(kEnd);
        open.remove(kReturn);
        return open;
    }

    QString head = text.left(finalAt);
    head.remove(kAnalysis);
    head.remove(kEnd);
    // This tag stands between the analysis and the final part and would otherwise end up in the
    // reasoning.
    head.remove(kStartAssistant);
    head = head.trimmed();
    QString tail = text.mid(finalAt + kFinal.size());
    tail.remove(kEnd);
    tail.remove(kReturn);
    tail = tail.trimmed();
    if (head.isEmpty())
        return tail;
    // An analysis A followed by a final B becomes a think block holding A, a blank line, then B.
    return kThinkOpen + head + kThinkClose + u"\n\n"_s + tail;
}

CortexSplit splitCortexAndFinal(const QString &text)
{
    const qsizetype open = text.indexOf(kThinkOpen);
    if (open < 0)
        return {std::nullopt, text, false};

    const qsizetype contentAt = open + kThinkOpen.size();
    const qsizetype close = text.indexOf(kThinkClose, contentAt);
    // While the block is open, text before it is left out and the prose is empty.
    if (close < 0)
        return {text.mid(contentAt).trimmed(), QString(), true};

    const QString trace = text.mid(contentAt, close - contentAt).trimmed();
    const QString prose = (text.left(open) + text.mid(close + kThinkClose.size())).trimmed();
    // A block with only whitespace counts as no trace.
    return {trace.isEmpty() ? std::nullopt : std::optional<QString>(trace), prose, false};
}

QString stripThinkTagsForHistory(const QString &text)
{
    QString out = text;
    // Searches from the start again because each removal shifts the text. Every pass removes an
    // opening tag or ends the loop, so it finishes.
    for (qsizetype open = out.indexOf(kThinkOpen); open >= 0; open = out.indexOf(kThinkOpen))
    {
        const qsizetype close = out.indexOf(kThinkClose, open + kThinkOpen.size());
        if (close < 0)
        {
            out.truncate(open);
            break;
        }
        out.remove(open, close + kThinkClose.size() - open);
        // Trims only the front of the whole text; spaces on both sides of a block removed from the
        // middle stay.
        out = trimmedStart(out);
    }
    return out.trimmed();
}
