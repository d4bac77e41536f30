/*
 * Creates a word-wrapped label that the parent owns; with a null parent the caller does.
 */
#include "shell/views/textline.h"

QLabel *plainTextLine(const QString &text, const QString &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}
