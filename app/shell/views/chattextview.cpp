#include "shell/views/chattextview.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QMimeData>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStringTokenizer>
#include <QElapsedTimer>
#include <QTextCursor>
#include <QTextDocument>
#include <QWheelEvent>

#include "shell/chat/inertdocument.h"
#include "shell/chat/markdownanswer.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    constexpr int kDocumentMargin = 6;
    // Past this many characters a line is wider than any bubble: the rest
    // need not be measured.
    constexpr qsizetype kMeasuredLineChars = 512;
    // A run without a space longer than this is broken anywhere: looking for
    // a word boundary first costs the length of the run for every line it
    // fills, which for a run of a megabyte is minutes.
    constexpr qsizetype kLongestWordRun = 1000;
    // Up to this length a measurement at another width lays the text out
    // again for the width shown; a longer text waits for its next resize.
    constexpr qsizetype kRelaidTextChars = 20000;
    // A longer plain text goes into the view in steps, each about this long
    // (plus the rest of its line): a megabyte at once is seconds of layout.
    constexpr qsizetype kSteppedTextChars = kRelaidTextChars;
    constexpr int kStepMs = 8;
    // Rendered Markdown is laid out whole: a longer answer, or one with a
    // paragraph longer than a piece, shows as plain text in steps.
    constexpr qsizetype kRenderedMarkdownChars = 100000;

    struct Runs
    {
        qsizetype longestWord = 0;
        qsizetype longestLine = 0;
    };

    Runs runsOf(const QString &text)
    {
        Runs runs;
        qsizetype word = 0;
        qsizetype line = 0;
        for (const QChar c : text)
        {
            word = c.isSpace() ? 0 : word + 1;
            line = ShownPieces::endsBlock(c) ? 0 : line + 1;
            runs.longestWord = std::max(runs.longestWord, word);
            runs.longestLine = std::max(runs.longestLine, line);
        }
        return runs;
    }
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
    // A click (a selection) gives it the keys, so that Ctrl+C copies what is
    // selected; the prompt field takes them back when a turn ends.
    setFocusPolicy(Qt::ClickFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The newest part stays in view while the text is laid out again (at a
    // new width, or in steps) and the cursor asks to be seen at the start,
    // until the reader scrolls or clicks into the text.
    QScrollBar *bar = verticalScrollBar();
    // A view without lines of its own shows its text from the first line,
    // whatever asks it to scroll (a drag, a key, a stale range).
    connect(bar, &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (!scrollsItself() && maximum != 0)
            verticalScrollBar()->setRange(0, 0);
        else if (m_keepNewest)
            verticalScrollBar()->setValue(maximum);
    });
    connect(bar, &QScrollBar::valueChanged, this, [this](int value) {
        if (!scrollsItself() && value != 0)
            verticalScrollBar()->setValue(0);
        else if (m_keepNewest && value != verticalScrollBar()->maximum())
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    });
    connect(bar, &QScrollBar::actionTriggered, this, [this] { m_keepNewest = false; });
    m_nextStep.setSingleShot(true);
    m_nextStep.setInterval(0);
    connect(&m_nextStep, &QTimer::timeout, this, [this] {
        if (!m_pieces)
            return;
        fillStep();
        emit grew();
    });
}

void ChatTextView::setMaximumLines(int lines)
{
    m_maximumLines = lines;
    setVerticalScrollBarPolicy(lines > 0 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    if (!scrollsItself())
        verticalScrollBar()->setRange(0, 0);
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
    const Runs runs = runsOf(text);
    const QTextOption::WrapMode wrap = runs.longestWord > kLongestWordRun ? QTextOption::WrapAnywhere
                                                                          : QTextOption::WrapAtWordBoundaryOrAnywhere;
    const bool wrapChanged = wrap != wordWrapMode();
    if (wrapChanged)
    {
        clear(); // the old text is not laid out again in the new mode
        setWordWrapMode(wrap);
    }
    const bool markdown = m_rendersMarkdown && text.size() <= kRenderedMarkdownChars
        && runs.longestLine <= ShownPieces::kPieceChars && MarkdownAnswer::looksLikeMarkdown(text)
        && !MarkdownAnswer::hasTableTooLongToRender(text);
    if (!markdown && text.size() > kSteppedTextChars)
    {
        ShownPieces pieces(text);
        // A text that grew at its end (an answer arriving) keeps what is in.
        const bool grewAtEnd = m_pieces && !wrapChanged
            && pieces.shown().startsWith(QStringView(m_pieces->shown()).left(m_filled));
        m_pieces = std::move(pieces);
        if (grewAtEnd)
            fillStep();
        else
            restartSteps();
    }
    else
    {
        m_pieces.reset();
        m_nextStep.stop();
        // A long text is laid out when first measured, at the width asked, not
        // now at whatever width the view had.
        if (text.size() > kRelaidTextChars)
            document()->setPageSize(QSizeF());
        if (markdown)
            MarkdownAnswer::showRendered(*document(), text);
        else
        {
            if (m_showsMarkdown)
                setCurrentCharFormat({}); // no bold or code font carried over
            setPlainText(text);
        }
        m_showsMarkdown = markdown;
    }
    m_widestLine = 0;
    m_lineCount = 0;
    for (const QStringView line : QStringTokenizer(text, u'\n'))
    {
        m_widestLine = std::max(m_widestLine, fontMetrics().horizontalAdvance(line.left(kMeasuredLineChars).toString()));
        ++m_lineCount;
    }
    m_measured.fill(Measured {});
    m_lastMeasuredWidth = -1;
    updateGeometry();
    m_keepNewest = m_maximumLines > 0 && atEnd;
    if (m_keepNewest)
        bar->setValue(bar->maximum());
}

void ChatTextView::restartSteps()
{
    m_nextStep.stop();
    if (m_showsMarkdown)
        setCurrentCharFormat({});
    m_showsMarkdown = false;
    // The old text goes before the width changes: laid out again at the new
    // width it would cost what the steps spare.
    // Emptied, the view may lose its scroll bar and change width meanwhile.
    m_restarting = true;
    setPlainText(QString());
    document()->setTextWidth(viewport()->width());
    m_filled = 0;
    // A view not shown yet has no width of its own: the steps begin after
    // it is placed (and resized), not twice.
    if (isVisible())
        fillStep();
    else
        m_nextStep.start();
    if (document()->textWidth() != viewport()->width())
        document()->setTextWidth(viewport()->width());
    m_restarting = false;
}

void ChatTextView::fillStep()
{
    const QString &shown = m_pieces->shown();
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    QElapsedTimer spent;
    spent.start();
    // Whole lines where the text has them, so a line is laid out once.
    while (m_filled < shown.size() && spent.elapsed() < kStepMs)
    {
        qsizetype upTo = std::min(shown.size(), m_filled + ShownPieces::kPieceChars);
        while (upTo < shown.size() && !ShownPieces::endsBlock(shown.at(upTo - 1)))
            ++upTo;
        end.insertText(shown.mid(m_filled, upTo - m_filled));
        m_filled = upTo;
        document()->size(); // laid out now, within the step
    }
    m_measured.fill(Measured {});
    updateGeometry();
    if (m_filled < shown.size())
        m_nextStep.start();
}

QMimeData *ChatTextView::createMimeDataFromSelection() const
{
    if (m_pieces)
    {
        // The text as given, without the cuts; a selection to the end of
        // what is in so far takes the rest too.
        const QTextCursor selection = textCursor();
        const qsizetype from = m_pieces->sourcePosition(selection.selectionStart());
        const qsizetype to = selection.selectionEnd() >= m_filled ? m_text.size()
                                                                  : m_pieces->sourcePosition(selection.selectionEnd());
        auto *copied = new QMimeData;
        copied->setText(m_text.mid(from, to - from));
        return copied;
    }
    if (!m_showsMarkdown)
        return QTextEdit::createMimeDataFromSelection();
    // The Markdown as written, not the rendering nor its HTML.
    auto *copied = new QMimeData;
    copied->setText(MarkdownAnswer::selectedSource(m_text, textCursor()));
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

int ChatTextView::measureHeight(int width) const
{
    const QMargins margins = contentsMargins();
    QTextDocument *doc = document();
    const qreal shownWidth = doc->textWidth();
    const qreal wanted = std::max(1, width - margins.left() - margins.right());
    if (wanted == shownWidth)
        return int(std::ceil(doc->size().height())) + chromeHeight();
    doc->setTextWidth(wanted);
    const int height = int(std::ceil(doc->size().height())) + chromeHeight();
    if (m_text.size() <= kRelaidTextChars)
    {
        doc->setTextWidth(shownWidth);
        return height;
    }
    // A long text is laid out once, at the asked width, and left so: the
    // layout that asked gives the view that width next. Should it not, the
    // text is laid out for the view's own width after this pass.
    QTimer::singleShot(0, this, [this] {
        if (document()->textWidth() != viewport()->width())
            document()->setTextWidth(viewport()->width());
    });
    return height;
}

int ChatTextView::steppedHeight(int width) const
{
    const QMargins margins = contentsMargins();
    const qreal shownWidth = document()->textWidth();
    const qreal wanted = std::max(1, width - margins.left() - margins.right());
    const qreal height = document()->size().height() - 2 * kDocumentMargin;
    // At another width the lines are not laid out again (a new width puts
    // the text in again, in steps, once the view has it): as many pixels of
    // text, in lines of that width.
    const qreal scaled = shownWidth > 0 && wanted != shownWidth ? height * shownWidth / wanted : height;
    return int(std::ceil(scaled)) + 2 * kDocumentMargin + chromeHeight();
}

int ChatTextView::heightForWidth(int width) const
{
    if (m_pieces)
    {
        m_lastMeasuredWidth = -1;
        return std::min(steppedHeight(width), maximumTextHeight());
    }
    auto found = std::ranges::find(m_measured, width, &Measured::width);
    if (found == m_measured.end())
    {
        // The oldest width makes room.
        found = m_measured.begin() + std::ptrdiff_t(m_nextMeasured);
        m_nextMeasured = (m_nextMeasured + 1) % m_measured.size();
        *found = {.width = width, .height = measureHeight(width)};
    }
    m_lastMeasuredWidth = width;
    return std::min(found->height, maximumTextHeight());
}

QSize ChatTextView::sizeHint() const
{
    const QMargins margins = contentsMargins();
    const int width = m_widestLine + 2 * kDocumentMargin + margins.left() + margins.right() + 2;
    // The height the text took at the last width it was measured for, else
    // its lines unwrapped: a hint needs no layout of its own, and a long
    // text's layout is what is spared.
    const auto last = std::ranges::find(m_measured, m_lastMeasuredWidth, &Measured::width);
    const int height = m_pieces ? steppedHeight(viewport()->width() + margins.left() + margins.right())
        : m_lastMeasuredWidth >= 0 && last != m_measured.end()
        ? last->height
        : fontMetrics().lineSpacing() * std::max<qsizetype>(m_lineCount, 1) + 2 * kDocumentMargin + chromeHeight();
    return {width, std::min(height, maximumTextHeight())};
}

void ChatTextView::resizeEvent(QResizeEvent *event)
{
    if (m_pieces)
    {
        if (m_restarting || document()->textWidth() == viewport()->width())
            return QAbstractScrollArea::resizeEvent(event);
        // In again from its start at this width, in steps; the old layout
        // goes first so that it is not laid out again at this width.
        restartSteps();
        QTextEdit::resizeEvent(event);
        QMetaObject::invokeMethod(this, &ChatTextView::grew, Qt::QueuedConnection);
        return;
    }
    // A text without its own scrolling, already laid out at this width (when
    // it was measured), is not laid out again: a long one costs a second layout.
    if (m_maximumLines <= 0 && document()->textWidth() == viewport()->width())
        return QAbstractScrollArea::resizeEvent(event);
    QTextEdit::resizeEvent(event);
}

void ChatTextView::mousePressEvent(QMouseEvent *event)
{
    // A selection being dragged scrolls the box: the reader's, not the end's.
    m_keepNewest = false;
    QTextEdit::mousePressEvent(event);
}

void ChatTextView::wheelEvent(QWheelEvent *event)
{
    // The wheel scrolls the transcript. A box of its own lines (a long
    // reasoning) scrolls itself while it can go further that way.
    const QScrollBar *bar = verticalScrollBar();
    const int towardsEnd = -event->angleDelta().y();
    const bool canGo = towardsEnd > 0 ? bar->value() < bar->maximum() : towardsEnd < 0 && bar->value() > bar->minimum();
    if (!scrollsItself() || !canGo || event->modifiers() != Qt::NoModifier)
    {
        event->ignore();
        return;
    }
    QTextEdit::wheelEvent(event);
}

QVariant ChatTextView::loadResource(int type, const QUrl &)
{
    return InertResources::nothing(type);
}

QSize ChatTextView::minimumSizeHint() const
{
    // Narrower than any word: a long run breaks rather than widening the bubble.
    return {fontMetrics().averageCharWidth() * 4, fontMetrics().lineSpacing() + 2 * kDocumentMargin};
}
