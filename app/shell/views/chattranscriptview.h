#pragma once

#include <QList>

#include "shell/records/chatturnitem.h"
#include "shell/views/lazycolumn.h"

class ChatBubble;
class CorvaneMainShellState;
class QLabel;
class QPushButton;

// The transcript: one bubble per turn in a scrolling list, or, without turns,
// the empty state with its starter prompt chips. Bubbles are made for the
// turns in and near view and handed on to other turns when theirs scroll
// away; a turn in view keeps its bubble while it updates, so text selection
// and the scroll position survive updates.
class ChatTranscriptView final : public LazyColumn
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatTranscriptView)

public:
    explicit ChatTranscriptView(CorvaneMainShellState &state, QWidget *parent = nullptr);

    void sync();

    // The bubbles of the turns in and near view, in turn order.
    QList<ChatBubble *> bubbles() const;
    // The bubble of turn `index`, or null while that turn is out of reach.
    ChatBubble *bubbleForTurn(qsizetype index) const;

protected:
    QString itemKey(qsizetype index) const override;
    int itemKind(qsizetype index) const override;
    QWidget *createItem(qsizetype index, int kind) override;
    void fillItem(QWidget *widget, qsizetype index) override;
    int estimateHeight(qsizetype index, int width) const override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // What a turn's height is guessed from until its bubble is measured.
    struct TextSize
    {
        qsizetype characters = 0;
        qsizetype lineBreaks = 0;
    };

    void buildEmptyState();
    void fitEmptyState();
    void jumpToEndAfterNextFrame();
    QString placeholderFor(qsizetype index) const;

    CorvaneMainShellState &m_state;
    QWidget *m_emptyState = nullptr;
    QLabel *m_emptyTitle = nullptr;
    QList<QPushButton *> m_chips;
    // The turns as last shown: a turn that differs is measured again.
    QList<ChatTurnItem> m_shown;
    std::vector<TextSize> m_textSizes;
};
