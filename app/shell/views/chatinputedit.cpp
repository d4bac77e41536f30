/*
 * Runs the prompt field: it edits a document owned elsewhere, turns Enter into submitted() and
 * fits its height to the text. Focus goes both ways through FocusState: its signals move the focus
 * here, and the focus events report back whether the field has it. A request takes the focus
 * outright, an offer only when no other field is being typed in.
 */
#include "shell/views/chatinputedit.h"

#include <algorithm>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include "shell/state/focusstate.h"

namespace
{
    constexpr int kMinLines = 1;
    constexpr int kMaxLines = 4;
}

ChatInputEdit::ChatInputEdit(QTextDocument *document, FocusState *focus, QWidget *parent)
    : QPlainTextEdit(parent)
    , m_focus(focus)
{
    setObjectName(QStringLiteral("chatInput"));
    if (document)
    {
        // QPlainTextEdit refuses a document with another kind of layout, so this must come before
        // setDocument().
        if (!qobject_cast<QPlainTextDocumentLayout *>(document->documentLayout()))
            document->setDocumentLayout(new QPlainTextDocumentLayout(document));
        setDocument(document);
    }
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    connect(this, &QPlainTextEdit::textChanged, this, &ChatInputEdit::fitHeight);
    if (m_focus)
    {
        connect(m_focus, &FocusState::focusRequested, this, [this] { setFocus(Qt::OtherFocusReason); });
        connect(m_focus, &FocusState::unfocusRequested, this, [this] { clearFocus(); });
        connect(m_focus, &FocusState::focusOffered, this, [this] {
            if (isVisible() && isEnabled() && !anotherFieldTakesTyping())
                setFocus(Qt::OtherFocusReason);
        });
    }
    // The document may already hold text, and it was set before textChanged was connected.
    fitHeight();
}

bool ChatInputEdit::anotherFieldTakesTyping() const
{
    const QWidget *focused = QApplication::focusWidget();
    if (!focused || focused == this)
        return false;
    // A line edit counts even when read-only; the text edits below count only when editable, so a
    // read-only chat text gives up the focus to an offer.
    if (qobject_cast<const QLineEdit *>(focused))
        return true;
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(focused))
        return !plain->isReadOnly();
    const auto *rich = qobject_cast<const QTextEdit *>(focused);
    return rich && !rich->isReadOnly();
}

void ChatInputEdit::moveCursorToEnd()
{
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
}

void ChatInputEdit::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Only Shift makes a new line; Enter with Ctrl or Alt still submits.
    if (enter && !(event->modifiers() & Qt::ShiftModifier))
    {
        event->accept();
        emit submitted();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ChatInputEdit::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    if (m_focus)
        m_focus->setHasFocus(true);
}

void ChatInputEdit::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    if (m_focus)
        m_focus->setHasFocus(false);
}

void ChatInputEdit::fitHeight()
{
    // An empty document gets one line, and seven lines get the height of four.
    const int lines = std::clamp(int(document()->lineCount()), kMinLines, kMaxLines);
    const int height = fontMetrics().lineSpacing() * lines + int(document()->documentMargin() * 2) + frameWidth() * 2 + 4;
    setFixedHeight(height);
}
