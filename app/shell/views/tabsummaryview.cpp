/*
 * Lays out a bold heading, fixed at construction, above a body label that setLines can refill at
 * any time.
 */
#include "shell/views/tabsummaryview.h"

#include <QLabel>
#include <QVBoxLayout>

TabSummaryView::TabSummaryView(const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_body(new QLabel(this))
{
    auto *heading = new QLabel(title, this);
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.4);
    headingFont.setBold(true);
    heading->setFont(headingFont);

    m_body->setWordWrap(true);
    m_body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_body->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(heading);
    // The stretch of 1 gives the body all spare height, which keeps the heading at the top.
    layout->addWidget(m_body, 1);
}

void TabSummaryView::setLines(const QStringList &lines)
{
    const QString text = lines.join(u'\n');
    // Unchanged lines leave the label alone, so repeated calls do not disturb a selection.
    if (m_body->text() != text)
        m_body->setText(text);
}
