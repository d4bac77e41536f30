#include "shell/views/chattranscriptview.h"

#include <algorithm>

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QResizeEvent>

#include "common/errorhooks.h"
#include "shell/views/buttontext.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/views/chatbubble.h"
#include "shell/views/chattexts.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    constexpr int kBubbleGap = 6;
    constexpr int kListMargin = 8;
    enum ItemKind
    {
        kBubbleItem = 0,
        kEmptyStateItem = 1,
    };
    // No turn's key is empty.
    const QString kEmptyStateKey;
    // Bubbles are made this far above and below the viewport.
    constexpr int kBubbleReach = 600;
    // A bubble's frame, margins and padding around its text lines.
    constexpr int kBubbleChrome = 40;
    constexpr int kMaxBubbleTextWidth = 730;
}

ChatTranscriptView::ChatTranscriptView(CorvaneMainShellState &state, QWidget *parent)
    : LazyColumn(parent)
    , m_state(state)
{
    setObjectName(u"chatTranscript"_s);
    setFrameShape(QFrame::NoFrame);
    setItemMargins(QMargins(kListMargin, kListMargin, kListMargin, kListMargin));
    setItemSpacing(kBubbleGap);
    setReach(kBubbleReach);
    buildEmptyState();

    if (ScrollState *scroll = m_state.transcriptScroll)
    {
        connect(scroll, &ScrollState::scrollToBottomRequested, this, &ChatTranscriptView::jumpToEndAfterNextFrame);
        connect(verticalScrollBar(), &QScrollBar::valueChanged, scroll, &ScrollState::setOffset);
    }
}

void ChatTranscriptView::buildEmptyState()
{
    m_emptyState = new QWidget(viewport());
    m_emptyState->setObjectName(u"chatEmptyState"_s);
    // Stretches above and below centre it; the labels span the width and
    // centre their own lines. An aligned label would get only its size hint's
    // width and lose its height for that width: squeezed, then cut.
    auto *layout = new QVBoxLayout(m_emptyState);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(10);
    layout->addStretch(1);
    auto *icon = new QLabel(u"\U0001F9E0"_s, m_emptyState);
    icon->setAlignment(Qt::AlignCenter);
    QFont iconFont = icon->font();
    iconFont.setPointSizeF(iconFont.pointSizeF() * 3);
    icon->setFont(iconFont);
    m_emptyTitle = new QLabel(m_emptyState);
    m_emptyTitle->setObjectName(u"chatEmptyTitle"_s);
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    m_emptyTitle->setWordWrap(true);
    QFont titleFont = m_emptyTitle->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    m_emptyTitle->setFont(titleFont);
    auto *line = new QLabel(ChatTexts::emptyStateLine(), m_emptyState);
    line->setObjectName(u"chatEmptyLine"_s);
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    line->setStyleSheet(u"color: #7d8590;"_s);
    layout->addWidget(icon);
    layout->addWidget(m_emptyTitle);
    layout->addWidget(line);
    for (const QString &prompt : ChatTexts::starterPrompts())
    {
        auto *chip = new QPushButton(m_emptyState);
        setButtonText(chip, prompt);
        chip->setObjectName(u"starterPromptChip"_s);
        chip->setStyleSheet(u"QPushButton { padding: 6px 12px; border: 1px solid #30363d; border-radius: 14px;"
                            " color: #e6edf3; background: #161b22; }"_s);
        connect(chip, &QPushButton::clicked, this, [this, prompt] {
            // A desktop has no selection click to play. The next prompt is
            // typed, not clicked: the prompt field gets the focus back.
            ErrorHooks::runGuarded([&] {
                m_state.sendChatPrompt(prompt);
                m_state.promptFocus->requestFocus();
            });
        });
        layout->addWidget(chip, 0, Qt::AlignHCenter);
        m_chips.append(chip);
    }
    layout->addStretch(1);
    m_emptyState->hide();
}

void ChatTranscriptView::resizeEvent(QResizeEvent *event)
{
    // Without turns the empty state takes the viewport's height, or more
    // when its lines need more (the transcript then scrolls).
    fitEmptyState();
    LazyColumn::resizeEvent(event);
}

void ChatTranscriptView::fitEmptyState()
{
    const int height = viewport()->height() - kListMargin * 2;
    if (m_emptyState->minimumHeight() == height)
        return;
    m_emptyState->setMinimumHeight(height);
    if (m_state.messages.isEmpty())
        invalidateItem(0);
}

QString ChatTranscriptView::placeholderFor(qsizetype index) const
{
    const bool last = index == m_state.messages.size() - 1;
    return (last && !m_state.heartbeatStatus.isEmpty()) ? m_state.heartbeatStatus : ChatTexts::spoolPlaceholder();
}

void ChatTranscriptView::sync()
{
    const QList<ChatTurnItem> &messages = m_state.messages;
    const bool modelLoaded = m_state.loadedModel.has_value();
    m_emptyTitle->setText(ChatTexts::emptyStateTitle(modelLoaded));
    for (QPushButton *chip : std::as_const(m_chips))
        chip->setVisible(modelLoaded);

    // A turn whose text changed is estimated again; the ones in reach are
    // measured again anyway. Shared texts compare at once.
    const qsizetype count = messages.size();
    // Without turns the one item is the empty state.
    if (count == 0 || m_shown.isEmpty())
        setItemCount(0);
    setItemCount(std::max<qsizetype>(count, 1));
    m_textSizes.resize(std::size_t(count));
    for (qsizetype i = 0; i < count; ++i)
    {
        const ChatTurnItem &turn = messages.at(i);
        if (i < m_shown.size() && m_shown.at(i).role == turn.role && m_shown.at(i).text == turn.text)
            continue;
        invalidateItem(i);
        m_textSizes[std::size_t(i)] = {.characters = turn.text.utf16Size(), .lineBreaks = turn.text.lineBreaks()};
    }
    m_shown = messages;
    refresh();
}

QList<ChatBubble *> ChatTranscriptView::bubbles() const
{
    QList<ChatBubble *> shown;
    for (QWidget *widget : placedWidgets())
    {
        if (auto *bubble = qobject_cast<ChatBubble *>(widget))
            shown.append(bubble);
    }
    return shown;
}

ChatBubble *ChatTranscriptView::bubbleForTurn(qsizetype index) const
{
    return qobject_cast<ChatBubble *>(widgetForKey(itemKey(index)));
}

QString ChatTranscriptView::itemKey(qsizetype index) const
{
    return m_state.messages.isEmpty() ? kEmptyStateKey : QString::number(index);
}

int ChatTranscriptView::itemKind(qsizetype) const
{
    return m_state.messages.isEmpty() ? kEmptyStateItem : kBubbleItem;
}

QWidget *ChatTranscriptView::createItem(qsizetype, int kind)
{
    if (kind == kEmptyStateItem)
        return m_emptyState;
    auto *bubble = new ChatBubble(viewport());
    connect(bubble, &ChatBubble::speakRequested, this,
            [this](const QString &text) { ErrorHooks::runGuarded([&] { m_state.speakTurnText(text); }); });
    connect(bubble, &ChatBubble::grew, this, [this, bubble] { remeasureWidget(bubble); });
    return bubble;
}

void ChatTranscriptView::fillItem(QWidget *widget, qsizetype index)
{
    if (m_state.messages.isEmpty())
        return; // sync() sets the empty state's texts
    static_cast<ChatBubble *>(widget)->showTurn(m_state.messages.at(index), placeholderFor(index));
}

int ChatTranscriptView::estimateHeight(qsizetype index, int width) const
{
    if (m_state.messages.isEmpty())
        return m_emptyState->minimumHeight();
    // Lines of average characters at the bubble's text width, plus one per
    // line break; measured exactly once the bubble comes into reach.
    const TextSize size = index < qsizetype(m_textSizes.size()) ? m_textSizes[std::size_t(index)] : TextSize{};
    const QFontMetrics metrics = fontMetrics();
    const int textWidth = std::clamp(width - kBubbleChrome, 1, kMaxBubbleTextWidth);
    const qsizetype perLine = std::max(1, textWidth / std::max(1, metrics.averageCharWidth()));
    const qsizetype lines = 1 + size.lineBreaks + size.characters / perLine;
    return int(std::min<qsizetype>(lines * metrics.lineSpacing(), 1 << 24)) + kBubbleChrome;
}

void ChatTranscriptView::jumpToEndAfterNextFrame()
{
    // Now, and again after the layouts have taken the new sizes.
    jumpToEnd();
    QTimer::singleShot(0, this, [this] {
        if (isVisible())
            jumpToEnd();
    });
}
