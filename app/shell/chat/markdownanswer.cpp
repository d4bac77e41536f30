#include "shell/chat/markdownanswer.h"

#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextTable>

#include "shell/chat/inertdocument.h"
#include "shell/chat/renderedanswer.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // The marks that make a text Markdown. A star pair must hug non-blank
    // text and stand apart from letters and digits on its outer sides, so
    // "2 * 3 * 4", "2**10", "a*b*c", "*p = *q" and "*args, **kwargs" are no
    // emphasis. Underscores never count: names and paths are full of them.
    const QRegularExpression &markdownMarks()
    {
        static const QRegularExpression marks(
            uR"((?<![\w*\\])\*\*(?=[^\s*])[^\n]*?(?<=[^\s*\\])\*\*(?![\w*]))"
            uR"(|(?<![\w*\\])\*(?=[^\s*])[^*\n]*?(?<=[^\s*\\])\*(?![\w*]))"
            uR"(|(?<![`\\])`[^`\n]+`(?!`))"
            uR"(|^ {0,3}(?:```|~~~))"
            uR"(|\[[^\]\n]+\]\((?:https?://|mailto:)[^)\s]+\))"_s,
            QRegularExpression::MultilineOption | QRegularExpression::UseUnicodePropertiesOption);
        return marks;
    }

    bool isFence(QStringView line)
    {
        qsizetype spaces = 0;
        while (spaces < line.size() && line[spaces] == u' ')
            ++spaces;
        return spaces <= 3 && (line.mid(spaces).startsWith(u"```") || line.mid(spaces).startsWith(u"~~~"));
    }

    bool isIndentedCode(QStringView line)
    {
        return line.startsWith(u'\t') || line.startsWith(u"    ");
    }

    // Outside code: an underscore, and a star between two letters or digits,
    // are kept as written.
    QString keepLiteral(QStringView prose)
    {
        QString kept;
        kept.reserve(prose.size() + 8);
        for (qsizetype i = 0; i < prose.size(); ++i)
        {
            const QChar c = prose[i];
            if (c == u'\\' && i + 1 < prose.size())
            {
                kept += c;
                kept += prose[++i];
                continue;
            }
            if (c == u'_')
            {
                kept += u"\\_";
                continue;
            }
            if (c == u'*')
            {
                qsizetype end = i;
                while (end < prose.size() && prose[end] == u'*')
                    ++end;
                const bool between = i > 0 && end < prose.size() && prose[i - 1].isLetterOrNumber()
                    && prose[end].isLetterOrNumber();
                for (; i < end; ++i)
                    kept += between ? u"\\*"_s : u"*"_s;
                --i;
                continue;
            }
            kept += c;
        }
        return kept;
    }

    // One line outside code blocks: code spans stay as they are.
    QString keepLiteralOutsideSpans(QStringView line)
    {
        static const QRegularExpression span(uR"((`+)(?:.+?)(?<!`)\1(?!`))"_s);
        QString kept;
        qsizetype from = 0;
        for (const QRegularExpressionMatch &match : span.globalMatchView(line))
        {
            kept += keepLiteral(line.mid(from, match.capturedStart() - from));
            kept += match.capturedView();
            from = match.capturedEnd();
        }
        kept += keepLiteral(line.mid(from));
        return kept;
    }

    bool isSpaceLike(QChar c)
    {
        return c.isSpace() || c == QChar::LineSeparator || c == QChar::ParagraphSeparator || c == QChar::Nbsp;
    }

    bool isMark(QChar c)
    {
        return c == u'*' || c == u'`' || c == u'~';
    }

    // How far past the last found character the next one is looked for: a
    // link's address or a fence's info string lies in between.
    constexpr qsizetype kSearchWindow = 2048;

    // Past this many table rows an answer shows as plain text: Qt lays a
    // table out whole, and 10,000 rows are seconds of a frozen window.
    constexpr qsizetype kRenderedTableRows = 200;

    // `text` rendered into a document with no layout yet: images as words,
    // links and code in the bubble's colours.
    void readRendered(QTextDocument &document, QStringView text)
    {
        // GitHub's dialect (tables, strikethrough, task lists), with no
        // HTML: a tag in an answer is text, never markup.
        document.setMarkdown(MarkdownAnswer::renderSource(text),
                             QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub
                                                             | QTextDocument::MarkdownNoHTML));
        RenderedAnswer::showImagesAsText(document);
        RenderedAnswer::applyLook(document);
    }
}

bool MarkdownAnswer::looksLikeMarkdown(QStringView text)
{
    if (!text.contains(u'*') && !text.contains(u'`') && !text.contains(u'~') && !text.contains(u']'))
        return false;
    return markdownMarks().matchView(text).hasMatch();
}

bool MarkdownAnswer::hasTableTooLongToRender(QStringView text)
{
    // Every line outside code that holds a bar counts: a table needs no
    // leading bar, and prose with this many bars reads as well unrendered.
    qsizetype rows = 0;
    bool inFence = false;
    for (QStringView line : text.tokenize(u'\n'))
    {
        if (isFence(line))
            inFence = !inFence;
        else if (!inFence && line.contains(u'|') && ++rows > kRenderedTableRows)
            return true;
    }
    return false;
}

QString MarkdownAnswer::renderSource(QStringView text)
{
    QString source;
    source.reserve(text.size() + text.size() / 8);
    bool inFence = false;
    bool first = true;
    for (QStringView line : text.tokenize(u'\n'))
    {
        if (!first)
            source += u'\n';
        first = false;
        if (isFence(line))
        {
            inFence = !inFence;
            source += line;
        }
        else if (inFence || isIndentedCode(line))
            source += line;
        else
        {
            // Two blanks end a prose line in a break: the model's line
            // breaks stay breaks (one at a paragraph's end does nothing).
            source += keepLiteralOutsideSpans(line);
            source += u"  "_s;
        }
    }
    return source;
}

QString MarkdownAnswer::sourceSpan(QStringView source, QStringView rendered, qsizetype from, qsizetype to)
{
    from = qBound(qsizetype(0), from, rendered.size());
    to = qBound(from, to, rendered.size());
    if (from == 0 && to == rendered.size())
        return source.toString();
    qsizetype next = 0;
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype i = 0; i < to; ++i)
    {
        const QChar c = rendered[i];
        const bool space = isSpaceLike(c);
        const qsizetype end = qMin(source.size(), next + kSearchWindow);
        for (qsizetype k = next; k < end; ++k)
        {
            const QChar s = source[k];
            if (space ? (isSpaceLike(s) || s == u'|') : s == c)
            {
                next = k + 1;
                if (i >= from)
                {
                    if (first < 0)
                        first = k;
                    last = k;
                }
                break;
            }
        }
    }
    if (first < 0)
        return rendered.mid(from, to - from).toString();
    while (first > 0 && isMark(source[first - 1]))
        --first;
    while (last + 1 < source.size() && isMark(source[last + 1]))
        ++last;
    return source.mid(first, last - first + 1).toString();
}

QString MarkdownAnswer::selectedSource(QStringView source, const QTextCursor &selection)
{
    const QString rendered = selection.document()->toRawText();
    QTextTable *table = selection.currentTable();
    if (!selection.hasComplexSelection() || !table)
        return sourceSpan(source, rendered, selection.selectionStart(), selection.selectionEnd());
    // A block of cells: its start and end name only its first and last
    // cell's first positions.
    int firstRow = 0;
    int rows = 0;
    int firstColumn = 0;
    int columns = 0;
    selection.selectedTableCells(&firstRow, &rows, &firstColumn, &columns);
    QStringList lines;
    for (int row = firstRow; row < firstRow + rows; ++row)
    {
        const int from = table->cellAt(row, firstColumn).firstCursorPosition().position();
        const int to = table->cellAt(row, firstColumn + columns - 1).lastCursorPosition().position();
        lines << sourceSpan(source, rendered, from, to);
    }
    return lines.join(u'\n');
}

QString MarkdownAnswer::shownPlainText(const QString &text)
{
    if (!looksLikeMarkdown(text) || hasTableTooLongToRender(text))
        return text;
    InertTextDocument document;
    readRendered(document, text);
    return document.toPlainText();
}

void MarkdownAnswer::showRendered(QTextDocument &document, QStringView text)
{
    // Read apart from any layout: a document that is laid out as it fills
    // fetches each image it meets at once, before it could become words.
    InertTextDocument rendered;
    rendered.setDefaultFont(document.defaultFont()); // code and margins are sized by it
    readRendered(rendered, text);
    document.clear();
    QTextCursor(&document).insertFragment(QTextDocumentFragment(&rendered));
}
