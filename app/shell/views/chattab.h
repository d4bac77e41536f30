#pragma once

#include <QWidget>

class ChatInputEdit;
class ChatTranscriptView;
class CorvaneMainShellState;
class ModelHubCard;
class QFrame;
class QLabel;
class QPushButton;
class QResizeEvent;

// Tab 0: the model hub card at its head, the status banner, the transcript, the
// notepad strip and the input bar, in a centred column at most 960 wide.
// Shows the shell state; keeps nothing but the input's widgets.
class ChatTab final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatTab)

public:
    explicit ChatTab(CorvaneMainShellState &state, QWidget *parent = nullptr);

    void sync();

    ChatTranscriptView *transcript() const { return m_transcript; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitHubList();
    QWidget *buildNotepadStrip();
    QWidget *buildInputBar();
    void onSendOrStop();

    CorvaneMainShellState &m_state;
    ModelHubCard *m_card = nullptr;
    QFrame *m_bannerBox = nullptr;
    QLabel *m_banner = nullptr;
    ChatTranscriptView *m_transcript = nullptr;
    QWidget *m_notepadStrip = nullptr;
    QLabel *m_notepadHeading = nullptr;
    QLabel *m_notepadText = nullptr;
    QPushButton *m_readPadButton = nullptr;
    ChatInputEdit *m_input = nullptr;
    QPushButton *m_sendButton = nullptr;
};
