#pragma once

#include <QClipboard>
#include <QGuiApplication>
#include <QTextCursor>
#include <QTextDocument>

#include "shell/views/chattextview.h"

// What a chat text view puts on the clipboard for a selection of its
// document's positions [from, to), or of all of it.
inline QString copiedRange(ChatTextView &view, int from, int to)
{
    QTextCursor cursor(view.document());
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
    view.copy();
    return QGuiApplication::clipboard()->text();
}

inline QString copiedWhole(ChatTextView &view)
{
    return copiedRange(view, 0, view.document()->characterCount() - 1);
}
