#include "shell/views/chattextview.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QMimeData>
#include <QScrollBar>
#include <QTextDocument>

#include "shell/chat/markdownanswer.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    constexpr int kDocumentMargin = 6;
}

ChatTextView::ChatTextView(const QString &objectName, QWidget *parent)
    : QTextEdit(parent)
{
    setObjectName(objectName);
    setReadOnly(true);
    setAcceptRichText(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document()->setDocumentMargin(kDocumentMargin);
    document()->setUndoRedoEnabled(false);
    // The bubble scrolls with the transcript; a wheel over its text too.
    setFocusPolicy(Qt::NoFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ChatTextView::setMaximumLines(int lines)
{
    m_maximumLines = lines;
    setVerticalScrollBarPolicy(lines > 0 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    updateGeometry();
}

void ChatTextView::setRendersMarkdown(bool renders)
{
    if (m_rendersMarkdown == renders)
        return;
    m_rendersMarkdown = renders;
    setTextIfChanged(std::exchange(m_text, QString()));
}

void ChatTextView::setColours(const QString &background, const QString &text)
{
    const QString style = u"QTextEdit { background: %1; color: %2; border: none; border-radius: 6px; }"_s.arg(background, text);
    // A style sheet set again, even unchanged, repolishes the widget.
    if (styleSheet() != style)
        setStyleSheet(style);
}

void ChatTextView::setTextIfChanged(const QString &text)
{
    if (m_text == text)
        return;
    QScrollBar *bar = verticalScrollBar();
    // A reader who scrolled up keeps their place; otherwise the newest part shows.
    const bool atEnd = bar->value() >= bar->maximum();
    m_text = text;
    const bool markdown = m_rendersMarkdown && MarkdownAnswer::looksLikeMarkdown(text);
    if (markdown)
        MarkdownAnswer::showRendered(*document(), text);
    else
    {
        if (m_showsMarkdown)
            setCurrentCharFormat({}); // no bold or code font carried over
        setPlainText(text);
    }
    m_showsMarkdown = markdown;
    m_widestLine = 0;
    for (const QString &line : text.split(u'\n'))
        m_widestLine = std::max(m_widestLine, fontMetrics().horizontalAdvance(line));
    m_measuredWidth = -1;
    updateGeometry();
    if (m_maximumLines > 0 && atEnd)
        bar->setValue(bar->maximum());
}

QMimeData *ChatTextView::createMimeDataFromSelection() const
{
    if (!m_showsMarkdown)
        return QTextEdit::createMimeDataFromSelection();
    // The Markdown as written, not the rendering nor its HTML.
    const QTextCursor selection = textCursor();
    auto *copied = new QMimeData;
    copied->setText(MarkdownAnswer::sourceSpan(m_text, document()->toRawText(), selection.selectionStart(),
                                             selection.selectionEnd()));
    return copied;
}

int ChatTextView::chromeHeight() const
{
    const QMargins margins = contentsMargins();
    return margins.top() + margins.bottom();
}

int ChatTextView::maximumTextHeight() const
{
    if (m_maximumLines <= 0)
        return QWIDGETSIZE_MAX;
    // Whole lines: the box never ends half way through one.
    return fontMetrics().lineSpacing() * m_maximumLines + 2 * kDocumentMargin + chromeHeight();
}

int ChatTextView::heightForWidth(int width) const
{
    if (width != m_measuredWidth)
    {
        const QMargins margins = contentsMargins();
        QTextDocument *doc = document();
        const qreal shownWidth = doc->textWidth();
        const qreal wanted = std::max(1, width - margins.left() - margins.right());
        // Each new width lays the whole text out again: only when it differs.
        if (wanted != shownWidth)
            doc->setTextWidth(wanted);
        m_measuredHeight = int(std::ceil(doc->size().height())) + chromeHeight();
        if (wanted != shownWidth)
            doc->setTextWidth(shownWidth);
        m_measuredWidth = width;
    }
    return std::min(m_measuredHeight, maximumTextHeight());
}

QSize ChatTextView::sizeHint() const
{
    const QMargins margins = contentsMargins();
    const int width = m_widestLine + 2 * kDocumentMargin + margins.left() + margins.right() + 2;
    return {width, heightForWidth(width)};
}

QSize ChatTextView::minimumSizeHint() const
{
    // Narrower than any word: a long run breaks rather than widening the bubble.
    return {fontMetrics().averageCharWidth() * 4, fontMetrics().lineSpacing() + 2 * kDocumentMargin};
}
