#include "shell/views/chattranscriptview.h"

#include <algorithm>

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "common/errorhooks.h"
#include "shell/views/buttontext.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/views/chatbubble.h"
#include "shell/views/chattexts.h"
#include "shell/views/heightcachedcolumn.h"

using namespace Qt::Literals::StringLiterals;

ChatTranscriptView::ChatTranscriptView(CorvaneMainShellState &state, QWidget *parent)
    : QScrollArea(parent)
    , m_state(state)
    , m_list(new QWidget(this))
    , m_listLayout(new QVBoxLayout(m_list))
    , m_settled(new QWidget(m_list))
    , m_settledLayout(new HeightCachedColumn(m_settled))
{
    setObjectName(u"chatTranscript"_s);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listLayout->setContentsMargins(8, 8, 8, 8);
    m_settled->setObjectName(u"chatSettledTurns"_s);
    m_settledLayout->setContentsMargins(0, 0, 0, 0);
    // The same gap between settled bubbles as between the block and the last one.
    m_settledLayout->setSpacing(m_listLayout->spacing());
    m_settled->hide();
    m_listLayout->addWidget(m_settled);
    m_listLayout->addStretch(1);
    setWidget(m_list);
    buildEmptyState();

    if (ScrollState *scroll = m_state.transcriptScroll)
    {
        connect(scroll, &ScrollState::scrollToBottomRequested, this, &ChatTranscriptView::jumpToEndAfterNextFrame);
        connect(verticalScrollBar(), &QScrollBar::valueChanged, scroll, &ScrollState::setOffset);
    }
    // A jump lands before every layout has taken the new heights: until the
    // reader scrolls, the end is kept as the extent grows.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (m_followEnd)
            verticalScrollBar()->setValue(maximum);
    });
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { m_followEnd = false; });
}

void ChatTranscriptView::buildEmptyState()
{
    m_emptyState = new QWidget(this);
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
    // Takes the height the list leaves while there are no turns.
    m_listLayout->insertWidget(0, m_emptyState, 1);
}

void ChatTranscriptView::sync()
{
    const QList<ChatTurnItem> &messages = m_state.messages;
    const bool modelLoaded = m_state.loadedModel.has_value();
    m_emptyState->setVisible(messages.isEmpty());
    m_emptyTitle->setText(ChatTexts::emptyStateTitle(modelLoaded));
    for (QPushButton *chip : std::as_const(m_chips))
        chip->setVisible(modelLoaded);

    while (m_bubbles.size() > messages.size())
        delete m_bubbles.takeLast();
    while (m_bubbles.size() < messages.size())
    {
        auto *bubble = new ChatBubble(m_list);
        connect(bubble, &ChatBubble::speakRequested, this,
                [this](const QString &text) { ErrorHooks::runGuarded([&] { m_state.speakTurnText(text); }); });
        m_bubbles.append(bubble);
    }
    placeBubbles();
    for (qsizetype i = 0; i < messages.size(); ++i)
    {
        const bool last = i == messages.size() - 1;
        const QString placeholder = (last && !m_state.heartbeatStatus.isEmpty()) ? m_state.heartbeatStatus
                                                                                  : ChatTexts::spoolPlaceholder();
        m_bubbles[i]->showTurn(messages.at(i), placeholder);
    }
}

void ChatTranscriptView::placeBubbles()
{
    // Bubbles come and go at the end only, so the settled block always holds
    // a prefix in order: moving the newcomers in keeps it so.
    const qsizetype settledCount = std::max<qsizetype>(m_bubbles.size() - 1, 0);
    for (qsizetype i = 0; i < settledCount; ++i)
    {
        ChatBubble *bubble = m_bubbles[i];
        if (bubble->parentWidget() == m_settled)
            continue;
        m_settledLayout->addWidget(bubble); // takes it out of the list's layout
        bubble->show(); // at once, not when the layout gets to it
    }
    m_settled->setVisible(settledCount > 0);
    if (m_bubbles.isEmpty())
        return;
    ChatBubble *last = m_bubbles.last();
    if (last->parentWidget() == m_list && m_listLayout->indexOf(last) >= 0)
        return;
    // Before the stretch that keeps the list at the top.
    m_listLayout->insertWidget(m_listLayout->count() - 1, last);
    last->show();
}

void ChatTranscriptView::jumpToEndAfterNextFrame()
{
    // After the layout has taken the new bubbles' heights.
    m_followEnd = true;
    QTimer::singleShot(0, this, [this] {
        if (isVisible() && m_followEnd)
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    });
}
