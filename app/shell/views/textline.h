#pragma once

#include <QLabel>
#include <QString>

// A wrapping label that shows its text as given (never as rich text), in the
// given style: the benchmark tabs build their cards from these.
QLabel *plainTextLine(const QString &text, const QString &style, QWidget *parent);
