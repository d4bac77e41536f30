#pragma once

#include <QList>
#include <QScrollArea>

class ChatBubble;
class HeightCachedColumn;
class CorvaneMainShellState;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The transcript: one bubble per turn in a scrolling list, or, without turns,
// the empty state with its starter prompt chips. Bubbles are kept and updated
// in place, so text selection and the scroll position survive updates.
class ChatTranscriptView final : public QScrollArea
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatTranscriptView)

public:
    explicit ChatTranscriptView(CorvaneMainShellState &state, QWidget *parent = nullptr);

    void sync();

    const QList<ChatBubble *> &bubbles() const { return m_bubbles; }

private:
    void buildEmptyState();
    void placeBubbles();
    void jumpToEndAfterNextFrame();

    CorvaneMainShellState &m_state;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    // Every bubble but the last. A streamed update changes only the last one,
    // so the list's layout pass meets one settled block whose sizes stay
    // known rather than asking each earlier bubble for its size again.
    QWidget *m_settled = nullptr;
    HeightCachedColumn *m_settledLayout = nullptr;
    QWidget *m_emptyState = nullptr;
    QLabel *m_emptyTitle = nullptr;
    QList<QPushButton *> m_chips;
    QList<ChatBubble *> m_bubbles;
    // Set by a jump to the end, cleared when the reader scrolls.
    bool m_followEnd = false;
};
