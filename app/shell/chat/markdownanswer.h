#pragma once

#include <QString>
#include <QStringView>

class QTextCursor;
class QTextDocument;

// Answers written as Markdown ("**24**", `code`, "*[Stopped by user]*")
// are shown rendered; everything else stays plain text. The decision is
// conservative: only a pair of marks that cannot be arithmetic, a pointer or
// a name (a ** or * hugging words on both sides, a backtick span, a fence,
// a link) makes a text Markdown, and underscores never do.
namespace MarkdownAnswer
{
    bool looksLikeMarkdown(QStringView text);
    // True for an answer with more table rows than are laid out at once: it
    // shows as plain text.
    bool hasTableTooLongToRender(QStringView text);

    // What is given to the Markdown reader for `text`: every line break kept
    // as a break, and outside code underscores and marks between two letters
    // or digits kept as written ("snake_case", "2**10", "a*b*c").
    QString renderSource(QStringView text);
    // Replaces the document's content with `text` rendered: images as
    // their alt text (nothing an answer names is fetched), links and code
    // in the bubble's colours.
    void showRendered(QTextDocument &document, QStringView text);

    // The part of `source` that shows as rendered[from, to): each rendered
    // character is found again in the source, and marks right around the
    // span come along ("24" of "**24**" copies as "**24**").
    QString sourceSpan(QStringView source, QStringView rendered, qsizetype from, qsizetype to);
    // The source of what `selection` selects in the rendering of `source`;
    // cells selected across a table's columns copy row by row.
    QString selectedSource(QStringView source, const QTextCursor &selection);

    // One line's worth of the text as a reader sees it: Markdown marks gone
    // when it is Markdown, else unchanged.
    QString shownPlainText(const QString &text);
}
