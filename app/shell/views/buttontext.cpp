/*
 * Doubles each ampersand, so "A & B" is set as "A && B", and sets a button's text only when it
 * differs.
 */
#include "shell/views/buttontext.h"

#include <QAbstractButton>

using namespace Qt::Literals::StringLiterals;

QString literalButtonText(const QString &text)
{
    return QString(text).replace(u'&', u"&&"_s);
}

void setButtonText(QAbstractButton *button, const QString &text)
{
    const QString shown = literalButtonText(text);
    if (button->text() != shown)
        button->setText(shown);
}
