/*
 * Makes the frames, labels and chips that the deck's cards share, each owned by the parent passed
 * in, and changes their text later.
 */
#include "shell/views/deck/deckwidgets.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "shell/views/buttontext.h"

using namespace Qt::Literals::StringLiterals;

QFrame *DeckWidgets::card(const QString &objectName, const QColor &accent, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(objectName);
    // The sheet selects by object name, which keeps the border off the widgets inside the frame. A
    // frame renamed afterwards would lose its style.
    frame->setStyleSheet(u"#%1 { background: #0d1117; border: 1px solid %2; border-radius: 10px; }"_s.arg(
        objectName, accent.name()));
    return frame;
}

QLabel *DeckWidgets::label(const QString &text, const QString &style, QWidget *parent, bool wrap)
{
    auto *shown = new QLabel(text, parent);
    // QLabel guesses the format by default, so a text that looks like HTML would be rendered as
    // markup.
    shown->setTextFormat(Qt::PlainText);
    shown->setWordWrap(wrap);
    shown->setStyleSheet(style);
    return shown;
}

QPushButton *DeckWidgets::chip(const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setCheckable(true);
    button->setStyleSheet(u"QPushButton { border: 1px solid #30363d; border-radius: 12px; padding: 4px 10px;"
                          u" color: #c9d1d9; }"
                          u"QPushButton:checked { background: #1f6feb; color: white; }"
                          u"QPushButton:disabled { color: #6e7681; }"_s);
    return button;
}

void DeckWidgets::setChipText(QPushButton *chip, const QString &text)
{
    setButtonText(chip, text);
}

void DeckWidgets::setTextIfChanged(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
}
