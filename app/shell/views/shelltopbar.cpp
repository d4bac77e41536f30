#include "shell/views/shelltopbar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "shell/state/corvanemainshellstate.h"
#include "shell/views/shelltabs.h"

ShellTopBar::ShellTopBar(QWidget *parent)
    : QWidget(parent)
    , m_deviceLine(new QLabel(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    for (int i = 0; i < kShellTabCount; ++i)
    {
        // "&" would mark a shortcut letter; the labels mean it literally.
        QString label = shellTabLabel(static_cast<ShellTab>(i));
        auto *button = new QPushButton(label.replace(u'&', QStringLiteral("&&")), this);
        button->setProperty(kTabIndexProperty, i);
        button->setCheckable(true);
        button->setAutoExclusive(false);
        connect(button, &QPushButton::clicked, this, [this, i] { emit tabSelected(i); });
        layout->addWidget(button);
        m_tabButtons.append(button);
    }
    layout->addStretch(1);
    setStyleSheet(QStringLiteral(
        "QPushButton { padding: 6px 14px; border: 1px solid #30363d; border-radius: 6px; color: #e6edf3;"
        " background: #161b22; }"
        "QPushButton:checked { background: #1f6feb; border-color: #1f6feb; color: white; }"
        "QLabel { color: #7d8590; }"));
    layout->addWidget(m_deviceLine);
}

void ShellTopBar::sync(const CorvaneMainShellState &state)
{
    const int shown = static_cast<int>(shellTabForIndex(state.tabIndex));
    for (int i = 0; i < m_tabButtons.size(); ++i)
        m_tabButtons[i]->setChecked(i == shown);

    QString line = QStringLiteral("%1 \u2022 %2").arg(state.deviceModel, state.socModel);
    if (state.languageCount >= 1)
        line += QStringLiteral(" \u2022 %1 languages").arg(state.languageCount);
    m_deviceLine->setText(line);
}
