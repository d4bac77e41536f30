#pragma once

#include <optional>

#include <QWidget>

#include "shell/records/chatturnitem.h"

class ChatTextView;
class QLabel;
class QToolButton;

// One turn of the transcript. A user turn shows its text on the right; an
// assistant turn on the left shows the analysis brief, the model's reasoning
// box, the answer (or a placeholder while none has arrived) and, once tokens
// were generated, its telemetry line with a speak button.
class ChatBubble final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatBubble)

public:
    explicit ChatBubble(QWidget *parent = nullptr);

    // placeholder: what an assistant turn without answer text shows.
    void showTurn(const ChatTurnItem &turn, const QString &placeholder);

    // The answer as shown (tests and the end-to-end driver read it).
    QString mainText() const;

signals:
    void speakRequested(const QString &turnText);
    // Its height changed without a new turn: a long text went in a step further.
    void grew();

private:
    QWidget *m_frame = nullptr;
    QLabel *m_steno = nullptr;
    ChatTextView *m_cortex = nullptr;
    ChatTextView *m_main = nullptr;
    QWidget *m_telemetryRow = nullptr;
    QLabel *m_telemetry = nullptr;
    QToolButton *m_speak = nullptr;
    QString m_turnText;
    // What the bubble shows now: an update that changes nothing is skipped.
    std::optional<ChatTurnItem> m_shown;
    QString m_shownPlaceholder;
    QString m_role;
};
