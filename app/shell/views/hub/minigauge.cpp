/*
 * Builds a chip whose frame, faint background and value text take their colour from one accent
 * fixed at construction; later calls change only the two texts.
 */
#include "shell/views/hub/minigauge.h"

#include <QHBoxLayout>
#include <QLabel>

MiniGauge::MiniGauge(const QColor &accent, QWidget *parent)
    : QFrame(parent)
    , m_value(new QLabel(this))
    , m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("miniGauge"));
    QColor tint = accent;
    // Alpha 40 of 255 keeps about 16% of the accent. HexArgb carries that alpha into the style
    // sheet, while the plain name() below leaves it out, so the border is solid.
    tint.setAlpha(40);
    setStyleSheet(QStringLiteral("#miniGauge { background: %1; border: 1px solid %2; border-radius: 6px; }")
                      .arg(tint.name(QColor::HexArgb), accent.name()));
    m_value->setTextFormat(Qt::PlainText);
    m_label->setTextFormat(Qt::PlainText);
    m_value->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(accent.name()));
    m_label->setStyleSheet(QStringLiteral("color: #8b949e;"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->setSpacing(4);
    layout->addWidget(m_value);
    layout->addWidget(m_label);
}

void MiniGauge::setTexts(const QString &value, const QString &label)
{
    // An unchanged text is skipped, which spares a relayout on repeated updates.
    if (m_value->text() != value)
        m_value->setText(value);
    if (m_label->text() != label)
        m_label->setText(label);
}

QString MiniGauge::value() const
{
    return m_value->text();
}

QString MiniGauge::label() const
{
    return m_label->text();
}
