#pragma once

#include <QColor>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;
class QWidget;

// Small pieces the staging deck's cards are built from.
namespace DeckWidgets
{
    // A framed card with the deck's dark background and an accent border.
    QFrame *card(const QString &objectName, const QColor &accent, QWidget *parent);
    // A plain-text label (never rich text) in the given style.
    QLabel *label(const QString &text, const QString &style, QWidget *parent, bool wrap = true);
    // A checkable rounded chip; "&" shows as itself.
    QPushButton *chip(const QString &objectName, QWidget *parent);
    void setChipText(QPushButton *chip, const QString &text);
    void setTextIfChanged(QLabel *label, const QString &text);
}
