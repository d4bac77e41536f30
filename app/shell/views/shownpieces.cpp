#include "shell/views/shownpieces.h"

#include <algorithm>

ShownPieces::ShownPieces(const QString &text)
{
    m_shown.reserve(text.size() + text.size() / kPieceChars + 1);
    const QStringView all(text);
    qsizetype at = 0;
    while (at < all.size())
    {
        qsizetype lineEnd = at;
        while (lineEnd < all.size() && !endsBlock(all[lineEnd]))
            ++lineEnd;
        // The line in pieces, never cut between the halves of a surrogate pair.
        while (lineEnd - at > kPieceChars)
        {
            qsizetype cut = at + kPieceChars;
            if (all[cut].isLowSurrogate())
                --cut;
            m_shown += all.sliced(at, cut - at);
            m_shown += u'\n';
            m_anchors.push_back({.shown = m_shown.size(), .source = cut});
            at = cut;
        }
        m_shown += all.sliced(at, lineEnd - at);
        at = lineEnd;
        if (at == all.size())
            break;
        const QChar c = all[at];
        if (c == u'\r' && at + 1 < all.size() && all[at + 1] == u'\n')
        {
            // The one line break a document makes of a CR LF.
            m_shown += u'\n';
            at += 2;
            m_anchors.push_back({.shown = m_shown.size(), .source = at});
            continue;
        }
        // A lone CR as a LF: before a LF of its own it would merge with it.
        m_shown += c == u'\r' ? QChar(u'\n') : c;
        ++at;
    }
}

qsizetype ShownPieces::sourcePosition(qsizetype shownPosition) const
{
    const auto after = std::upper_bound(m_anchors.begin(), m_anchors.end(), shownPosition,
                                        [](qsizetype position, const Anchor &anchor) { return position < anchor.shown; });
    if (after == m_anchors.begin())
        return shownPosition;
    const Anchor &anchor = *std::prev(after);
    return anchor.source + (shownPosition - anchor.shown);
}

bool ShownPieces::endsBlock(QChar c)
{
    // What a text cursor's insertText makes a new block of.
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xfdd0) || c == QChar(0xfdd1);
}
