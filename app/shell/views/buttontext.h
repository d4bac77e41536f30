#pragma once

#include <QString>

class QAbstractButton;

// A button reads "&" as the mark of its shortcut letter and hides it. The
// texts these views put on buttons and chips mean it literally ("Shards &
// Catalog"), so every one goes through here.

// The text to give a button so that it shows `text` as it is.
QString literalButtonText(const QString &text);

// Shows `text` on the button as it is; nothing happens when it already does.
void setButtonText(QAbstractButton *button, const QString &text);
