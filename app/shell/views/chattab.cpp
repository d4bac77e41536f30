#include "shell/views/chattab.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/errorhooks.h"
#include "shell/chat/markdownanswer.h"
#include "shell/chat/replyvalues.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/views/chatinputedit.h"
#include "shell/views/chattexts.h"
#include "shell/views/chattranscriptview.h"
#include "shell/views/hub/modelhubcard.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    constexpr int kMaxColumnWidth = 960;
    // The transcript keeps this share of the tab's height, and never less
    // than the minimum, however tall the hub list above it would grow.
    constexpr int kTranscriptShareDivisor = 4;
    constexpr int kMinTranscriptHeight = 160;

    void setTextIfChanged(QLabel *label, const QString &text)
    {
        if (label->text() != text)
            label->setText(text);
    }

    // One line, cut with an ellipsis at the label's width.
    void setElided(QLabel *label, const QString &text)
    {
        const int width = std::max(80, label->width());
        setTextIfChanged(label, label->fontMetrics().elidedText(text, Qt::ElideRight, width));
        label->setToolTip(text);
    }

    // The notepad line as a reader sees it; read again only when it changes.
    QString notepadLine(const QString &spoken)
    {
        static QString lastSpoken;
        static QString lastShown;
        if (spoken != lastSpoken || lastShown.isNull())
        {
            lastSpoken = spoken;
            lastShown = MarkdownAnswer::shownPlainText(spoken);
        }
        return lastShown;
    }
}

ChatTab::ChatTab(CorvaneMainShellState &state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
    auto *column = new QWidget(this);
    column->setMaximumWidth(kMaxColumnWidth);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(12, 8, 12, 8);

    // The banner and, at its right, the button that closes it: a banner
    // stays until the next action clears it, or until it is closed.
    m_bannerBox = new QFrame(column);
    m_bannerBox->setObjectName(u"statusBannerBox"_s);
    m_bannerBox->setStyleSheet(u"#statusBannerBox { background: #5c1a1a; border: 1px solid #f85149;"
                               " border-radius: 6px; }"_s);
    auto *bannerRow = new QHBoxLayout(m_bannerBox);
    bannerRow->setContentsMargins(8, 6, 4, 6);
    m_banner = new QLabel(m_bannerBox);
    m_banner->setObjectName(u"statusBanner"_s);
    m_banner->setTextFormat(Qt::PlainText);
    m_banner->setWordWrap(true);
    m_banner->setStyleSheet(u"color: #ffd7d5;"_s);
    auto *closeBanner = new QToolButton(m_bannerBox);
    closeBanner->setObjectName(u"closeBannerButton"_s);
    closeBanner->setText(u"\u2715"_s);
    closeBanner->setToolTip(u"Close this message"_s);
    closeBanner->setAutoRaise(true);
    closeBanner->setStyleSheet(u"color: #ffd7d5; border: none;"_s);
    connect(closeBanner, &QToolButton::clicked, this, [this] {
        ErrorHooks::runGuarded([this] { m_state.closeBanner(); });
    });
    bannerRow->addWidget(m_banner, 1);
    bannerRow->addWidget(closeBanner, 0, Qt::AlignTop);
    m_transcript = new ChatTranscriptView(m_state, column);
    m_transcript->installEventFilter(this);

    m_card = new ModelHubCard(m_state, column);
    layout->addWidget(m_card);
    layout->addWidget(m_bannerBox);
    layout->addWidget(m_transcript, 1);
    layout->addWidget(buildNotepadStrip());
    layout->addWidget(buildInputBar());

    // The column takes the width up to its maximum; the rest is split evenly.
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    outer->addWidget(column, 100);
    outer->addStretch(1);
}

QWidget *ChatTab::buildNotepadStrip()
{
    m_notepadStrip = new QWidget(this);
    m_notepadStrip->setObjectName(u"notepadStrip"_s);
    auto *layout = new QHBoxLayout(m_notepadStrip);
    layout->setContentsMargins(0, 4, 0, 4);
    auto *texts = new QVBoxLayout;
    m_notepadHeading = new QLabel(m_notepadStrip);
    m_notepadHeading->setObjectName(u"notepadHeading"_s);
    m_notepadHeading->setStyleSheet(u"color: #f0b429;"_s);
    m_notepadText = new QLabel(m_notepadStrip);
    m_notepadText->setObjectName(u"notepadText"_s);
    m_notepadText->setTextFormat(Qt::PlainText);
    m_notepadHeading->setTextFormat(Qt::PlainText);
    texts->addWidget(m_notepadHeading);
    texts->addWidget(m_notepadText);
    m_readPadButton = new QPushButton(u"READ PAD"_s, m_notepadStrip);
    auto *mute = new QPushButton(u"\U0001F507"_s, m_notepadStrip);
    mute->setToolTip(u"Stop reading"_s);
    connect(m_readPadButton, &QPushButton::clicked, this,
            [this] { ErrorHooks::runGuarded([this] { m_state.readNotepadAloud(); }); });
    connect(mute, &QPushButton::clicked, this, [this] { ErrorHooks::runGuarded([this] { m_state.stopSpeech(); }); });
    layout->addLayout(texts, 1);
    layout->addWidget(m_readPadButton);
    layout->addWidget(mute);
    return m_notepadStrip;
}

QWidget *ChatTab::buildInputBar()
{
    auto *bar = new QWidget(this);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 4, 0, 0);
    m_input = new ChatInputEdit(m_state.promptInput, m_state.promptFocus, bar);
    m_sendButton = new QPushButton(ChatTexts::sendLabel(), bar);
    m_sendButton->setObjectName(u"chatSendButton"_s);
    m_sendButton->setMinimumWidth(90);
    connect(m_input, &ChatInputEdit::submitted, this,
            [this] { ErrorHooks::runGuarded([this] { m_state.sendChatPrompt(); }); });
    connect(m_sendButton, &QPushButton::clicked, this, &ChatTab::onSendOrStop);
    // Esc stops a running turn as the stop button does, wherever the focus
    // is in the tab; with no turn running it does nothing.
    auto *stop = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    stop->setObjectName(u"stopTurnShortcut"_s);
    stop->setContext(Qt::WidgetWithChildrenShortcut);
    connect(stop, &QShortcut::activated, this, [this] {
        ErrorHooks::runGuarded([this] {
            if (m_state.generating)
                m_state.stopGeneration();
        });
    });
    connect(&m_state, &CorvaneMainShellState::promptInputRestored, m_input, &ChatInputEdit::moveCursorToEnd);
    layout->addWidget(m_input, 1);
    layout->addWidget(m_sendButton, 0, Qt::AlignBottom);
    return bar;
}

void ChatTab::onSendOrStop()
{
    ErrorHooks::runGuarded([this] {
        if (m_state.generating)
            m_state.stopGeneration();
        else
            m_state.sendChatPrompt();
    });
}

void ChatTab::sync()
{
    const CorvaneMainShellState &state = m_state;
    const bool modelLoaded = state.loadedModel.has_value();

    m_card->sync();

    const std::optional<QString> banner = state.shownBanner();
    m_bannerBox->setVisible(banner.has_value());
    if (banner)
        setTextIfChanged(m_banner, *banner);

    m_transcript->sync();

    m_notepadStrip->setVisible(!state.notepadSpoken.isEmpty());
    if (!state.notepadSpoken.isEmpty())
    {
        setElided(m_notepadHeading, u"NOTEPAD #"_s + QString::number(state.noteCounter) + u" ("_s
                                        + QString::number(state.notepadSpoken.size()) + u" chars) \u2022 "_s
                                        + state.notepadStatus);
        setElided(m_notepadText, notepadLine(state.notepadSpoken));
    }
    m_readPadButton->setEnabled(!state.generating);

    m_input->setEnabled(!state.modelLoading);
    m_input->setPlaceholderText(ChatTexts::inputHint(modelLoaded));
    m_sendButton->setText(state.generating ? ChatTexts::stopLabel() : ChatTexts::sendLabel());
    m_sendButton->setEnabled(state.generating || !state.modelLoading);
    fitHubList();
}

void ChatTab::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitHubList();
}

bool ChatTab::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_transcript && event->type() == QEvent::Resize)
        fitHubList();
    return QWidget::eventFilter(watched, event);
}

void ChatTab::fitHubList()
{
    // Measured, not summed up from size hints: what the transcript got beside
    // the list as it stands tells how much the list may take. Once the list
    // has that height the transcript has its share, and the next look finds
    // the same room.
    const int share = std::max(kMinTranscriptHeight, height() / kTranscriptShareDivisor);
    m_card->setHubListRoom(m_card->hubListHeight() + m_transcript->height() - share);
}
