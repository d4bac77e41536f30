#pragma once

#include <QColor>
#include <QFrame>

class QLabel;

// A small rounded chip tinted with an accent colour: a value in the accent
// colour and bold, then a label in grey.
class MiniGauge final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MiniGauge)

public:
    MiniGauge(const QColor &accent, QWidget *parent = nullptr);

    void setTexts(const QString &value, const QString &label);
    QString value() const;
    QString label() const;

private:
    QLabel *m_value;
    QLabel *m_label;
};
