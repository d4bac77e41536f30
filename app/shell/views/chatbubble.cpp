/*
 * Fills one transcript bubble from a turn and returns early when nothing visible changed.
 * showTurn() compares the turn with the copy it kept, moves the frame to the other side when the
 * role changes, then splits an assistant's text into reasoning and answer for separate views.
 * Parts without content are hidden, not deleted, so the same bubble can be filled again with a
 * different turn. Growth of either text view is passed on through grew().
 */
#include "shell/views/chatbubble.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QStyle>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "shell/chat/assistanttext.h"
#include "shell/chat/turntelemetryline.h"
#include "shell/views/chattextview.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    constexpr int kMaxBubbleWidth = 760;
    // Longer lines wrap: a wider minimum would push the transcript's content
    // past a narrow window's edge.
    constexpr int kMaxWrapFreeWidth = 520;
    constexpr int kStenoLines = 3;
    constexpr int kCortexLines = 14;

    // Model output is shown as it is: never read as markup.
    QLabel *plainLabel(QWidget *parent, const QString &objectName)
    {
        auto *label = new QLabel(parent);
        label->setObjectName(objectName);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        return label;
    }

    // Word-wrapped labels would otherwise shrink to a few words: each takes
    // the width of its longest line, up to what the bubble allows.
    void setTextIfChanged(QLabel *label, const QString &text, int padding = 0)
    {
        if (label->text() == text)
            return;
        label->setText(text);
        int widest = 0;
        for (const QString &line : text.split(u'\n'))
            widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
        // With padding 14, a longest line of 300 gives 316, while one of 700 is held at 520 and
        // wraps. The padding stands for what the style sheet adds around the text, which the font
        // metrics don't count.
        label->setMinimumWidth(std::min(widest + padding + 2, kMaxWrapFreeWidth));
    }

    void setTextIfChanged(ChatTextView *view, const QString &text)
    {
        if (view->text() == text)
            return;
        view->setTextIfChanged(text);
        view->setMinimumWidth(std::min(view->sizeHint().width(), kMaxWrapFreeWidth));
    }

    // Everything a bubble shows of a turn. Most updates touch only the last
    // turn; the others must cost no more than this comparison.
    bool showsTheSame(const ChatTurnItem &a, const ChatTurnItem &b)
    {
        // A turn without stage12 gives an empty brief here, so the has_value() comparison below
        // tells it apart from one whose brief is empty. A field newly shown in the bubble must be
        // compared here too, or a change to it alone would leave the old value on screen.
        const auto steno = [](const ChatTurnItem &t) { return t.stage12 ? t.stage12->stenoBrief : QString(); };
        return a.role == b.role && a.text == b.text && a.generatedTokens == b.generatedTokens
            && a.tokPerSec == b.tokPerSec && a.odirectMbStreamed == b.odirectMbStreamed
            && a.odirectMbPerSec == b.odirectMbPerSec && a.moeMmapResidentMb == b.moeMmapResidentMb
            && a.processRssMb == b.processRssMb && a.hotCacheHitPct == b.hotCacheHitPct
            && a.hotCacheUsedMb == b.hotCacheUsedMb && a.turnWallSec == b.turnWallSec && a.ch6Status == b.ch6Status
            && a.activeChannels == b.activeChannels && a.totalSweeps == b.totalSweeps
            && a.wasBurstMode == b.wasBurstMode && a.stage12.has_value() == b.stage12.has_value() && steno(a) == steno(b);
    }


    void limitLines(QLabel *label, int lines)
    {
        // The 12 matches the brief's 6px padding above and below: at a line spacing of 15, three
        // lines allow 57 pixels.
        label->setMaximumHeight(label->fontMetrics().lineSpacing() * lines + 12);
    }
}

ChatBubble::ChatBubble(QWidget *parent)
    : QWidget(parent)
    , m_frame(new QWidget(this))
    , m_steno(plainLabel(m_frame, u"bubbleSteno"_s))
    , m_cortex(new ChatTextView(u"bubbleCortex"_s, m_frame))
    , m_main(new ChatTextView(u"bubbleText"_s, m_frame))
    , m_telemetryRow(new QWidget(m_frame))
    , m_telemetry(plainLabel(m_telemetryRow, u"bubbleTelemetry"_s))
    , m_speak(new QToolButton(m_telemetryRow))
{
    m_frame->setObjectName(u"bubbleFrame"_s);
    m_frame->setMaximumWidth(kMaxBubbleWidth);
    m_frame->setAttribute(Qt::WA_StyledBackground);
    m_steno->setStyleSheet(u"background: #10261a; color: #7ee2a8; border-radius: 6px; padding: 6px;"_s);
    m_cortex->setColours(u"#1d1b2e"_s, u"#b9a8ff"_s);
    m_telemetry->setStyleSheet(u"color: #7d8590; font-size: 11px;"_s);
    limitLines(m_steno, kStenoLines);
    m_cortex->setMaximumLines(kCortexLines);
    m_speak->setIcon(style()->standardIcon(QStyle::SP_MediaVolume));
    m_speak->setToolTip(u"Read aloud"_s);
    connect(m_cortex, &ChatTextView::grew, this, &ChatBubble::grew);
    connect(m_main, &ChatTextView::grew, this, &ChatBubble::grew);
    // Reads m_turnText at the click, so it sends the whole text of the turn shown then, reasoning
    // included.
    connect(m_speak, &QToolButton::clicked, this, [this] { emit speakRequested(m_turnText); });

    auto *telemetryLayout = new QHBoxLayout(m_telemetryRow);
    telemetryLayout->setContentsMargins(0, 0, 0, 0);
    telemetryLayout->addWidget(m_telemetry, 1);
    telemetryLayout->addWidget(m_speak);

    auto *frameLayout = new QVBoxLayout(m_frame);
    frameLayout->setContentsMargins(12, 8, 12, 8);
    frameLayout->addWidget(m_steno);
    frameLayout->addWidget(m_cortex);
    frameLayout->addWidget(m_main);
    frameLayout->addWidget(m_telemetryRow);

    // The frame is not added here: its side depends on the role, so showTurn() places it when it
    // sees the first role.
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
}

void ChatBubble::showTurn(const ChatTurnItem &turn, const QString &placeholder)
{
    // A new bubble has no m_shown, so its first turn goes through. The placeholder is compared as
    // well, since it can change while the turn stays the same.
    if (m_shown && showsTheSame(*m_shown, turn) && m_shownPlaceholder == placeholder)
        return;
    m_shown = turn;
    m_shownPlaceholder = placeholder;
    // Converted once per change of the turn, not on every fill.
    m_turnText = turn.text.toString();
    const bool assistant = turn.role == u"assistant"_s;
    if (m_role != turn.role)
    {
        m_role = turn.role;
        setObjectName(assistant ? u"chatBubble-assistant"_s : u"chatBubble-user"_s);
        // A stretch on the far side rather than an alignment: aligned items
        // lose the height-for-width of their wrapped text, which then clips.
        auto *layout = static_cast<QHBoxLayout *>(this->layout());
        while (QLayoutItem *item = layout->takeAt(0))
            delete item; // only the layout item: the frame stays and is added again
        if (!assistant)
            layout->addStretch(1);
        layout->addWidget(m_frame);
        if (assistant)
            layout->addStretch(1);
        m_frame->setStyleSheet(assistant ? u"#bubbleFrame { background: #161b22; border-radius: 10px; }"_s
                                         : u"#bubbleFrame { background: #1f3a63; border-radius: 10px; }"_s);
    }

    if (!assistant)
    {
        // The bubble may have shown an assistant turn before, so the parts a user turn lacks are
        // hidden again.
        m_steno->hide();
        m_cortex->hide();
        m_telemetryRow->hide();
        m_main->setColours(u"transparent"_s, u"white"_s);
        m_main->setRendersMarkdown(false); // what the user typed shows as typed
        setTextIfChanged(m_main, m_turnText);
        return;
    }

    const bool hasSteno = turn.stage12 && !turn.stage12->stenoBrief.isEmpty();
    m_steno->setVisible(hasSteno);
    if (hasSteno)
        setTextIfChanged(m_steno, u"S1 Hardware Lock -> "_s + turn.stage12->stenoBrief, 14);

    const CortexSplit split = splitCortexAndFinal(m_turnText);
    const bool hasCortex = split.cortexTrace && !split.cortexTrace->isEmpty();
    m_cortex->setVisible(hasCortex);
    if (hasCortex)
    {
        // The header is the first line of the box's text. When thinking ends the text therefore
        // changes from its start, and a long trace that is shown in steps goes in again from the
        // beginning.
        const QString header = split.isThinkingNow ? u"[20B Prefrontal Cortex \u2014 deliberating...]"_s
                                                   : u"[20B Prefrontal Cortex]"_s;
        setTextIfChanged(m_cortex, header + u'\n' + *split.cortexTrace);
    }

    const bool waiting = split.finalProse.isEmpty();
    // The mode is set before the text: switching it makes the view take in its current text again,
    // which would lay out a new answer twice.
    m_main->setRendersMarkdown(true);
    m_main->setColours(u"transparent"_s, waiting ? u"#f0b429"_s : u"white"_s);
    setTextIfChanged(m_main, waiting ? placeholder : split.finalProse);

    m_telemetryRow->setVisible(turn.generatedTokens > 0);
    if (turn.generatedTokens > 0)
        setTextIfChanged(m_telemetry, turnTelemetryLine(turn));
}

// Gives whatever the main view holds: the placeholder while an answer is awaited, and the typed
// text for a user turn.
QString ChatBubble::mainText() const
{
    return m_main->text();
}
