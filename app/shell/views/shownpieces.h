#pragma once

#include <vector>

#include <QString>

// A long text as a view puts it into its document: a run without a line
// break longer than a piece is cut into lines of their own, since a text
// document lays a line out whole, however long. The cuts are the view's
// alone: a position in the shown text maps back to the text as given, which
// is what a copy gives.
class ShownPieces
{
public:
    // Long enough that a cut line is rare among the wrapped ones, short
    // enough that laying one out is a small part of a UI frame.
    static constexpr qsizetype kPieceChars = 8192;

    explicit ShownPieces(const QString &text);

    // The text with its cuts, and its CR LF pairs as the one line break a
    // document makes of them: a shown position is a document position.
    const QString &shown() const { return m_shown; }
    // The position in the text of a shown position; a cut's own break maps
    // to the text after it.
    qsizetype sourcePosition(qsizetype shownPosition) const;

    // A character that ends a document block.
    static bool endsBlock(QChar c);

private:
    // From here on a shown position and a text position advance together.
    struct Anchor
    {
        qsizetype shown = 0;
        qsizetype source = 0;
    };

    QString m_shown;
    std::vector<Anchor> m_anchors;
};
