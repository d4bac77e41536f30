#pragma once

#include <QPlainTextEdit>

class FocusState;
class QTextDocument;

// The chat input: edits the shell's prompt document, one to four lines high,
// Enter submits (Shift+Enter starts a new line). Its focus is reported to and
// moved by the shell's FocusState.
class ChatInputEdit final : public QPlainTextEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatInputEdit)

public:
    ChatInputEdit(QTextDocument *document, FocusState *focus, QWidget *parent = nullptr);

    void moveCursorToEnd();

signals:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void fitHeight();
    // Whether the keyboard focus is in another field the user types into.
    bool anotherFieldTakesTyping() const;

    FocusState *m_focus = nullptr;
};
