/*
 * Makes a button for each tab and a line of device texts below, then lets sync() copy the shell
 * state into them. A click only emits tabSelected() with the tab's number. The bar stores no
 * selection, so the filled look moves once the receiver has changed the state's tabIndex and
 * sync() has run.
 */
#include "shell/views/shelltopbar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "shell/views/buttontext.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/views/devicelinetexts.h"
#include "shell/views/shelltabs.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    struct TabLook
    {
        const char *accent;
        QStyle::StandardPixmap icon;
    };

    // In the tabs' order: chat, staging deck, spikes, ring.
    const TabLook kTabLooks[kShellTabCount] = {
        {"#2f81f7", QStyle::SP_MessageBoxInformation},
        {"#3fb950", QStyle::SP_ComputerIcon},
        {"#f0883e", QStyle::SP_MediaSeekForward},
        {"#a371f7", QStyle::SP_BrowserReload},
    };

    QString buttonStyle(const char *accent, bool shown)
    {
        const QString colour = QString::fromLatin1(accent);
        // One arg() call replaces both %1 marks, giving border and background the same accent.
        if (shown)
            return u"QPushButton { padding: 6px 14px; border: 1px solid %1; border-radius: 6px; color: white;"
                   " background: %1; font-weight: bold; }"_s.arg(colour);
        return u"QPushButton { padding: 6px 14px; border: 1px solid #30363d; border-radius: 6px; color: #8b949e;"
               " background: #161b22; }"_s;
    }
}

ShellTopBar::ShellTopBar(QWidget *parent)
    : QWidget(parent)
    , m_deviceName(new QLabel(this))
    , m_deviceFigures(new QLabel(this))
{
    auto *buttons = new QHBoxLayout;
    for (int i = 0; i < kShellTabCount; ++i)
    {
        auto *button = new QPushButton(literalButtonText(shellTabLabel(static_cast<ShellTab>(i))), this);
        button->setProperty(kTabIndexProperty, i);
        button->setIcon(style()->standardIcon(kTabLooks[i].icon));
        button->setCheckable(true);
        // The buttons don't uncheck one another: a click toggles just the clicked one, and sync()
        // sets them all from the state.
        button->setAutoExclusive(false);
        connect(button, &QPushButton::clicked, this, [this, i] { emit tabSelected(i); });
        buttons->addWidget(button, 1);
        m_tabButtons.append(button);
    }

    auto *deviceLine = new QHBoxLayout;
    m_deviceName->setObjectName(u"deviceName"_s);
    m_deviceFigures->setObjectName(u"deviceFigures"_s);
    for (QLabel *label : {m_deviceName, m_deviceFigures})
    {
        // Plain text keeps characters such as < in a device text from being read as markup.
        label->setTextFormat(Qt::PlainText);
        label->setStyleSheet(u"color: #7d8590;"_s);
    }
    deviceLine->addWidget(m_deviceName);
    deviceLine->addStretch(1);
    deviceLine->addWidget(m_deviceFigures);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 4);
    layout->addLayout(buttons);
    layout->addLayout(deviceLine);
}

void ShellTopBar::sync(const CorvaneMainShellState &state)
{
    // Going through shellTabForIndex() keeps the result within the buttons: a tabIndex of 7 gives
    // 3, so the ring button is lit and never none.
    const int shown = static_cast<int>(shellTabForIndex(state.tabIndex));
    for (int i = 0; i < m_tabButtons.size(); ++i)
    {
        m_tabButtons[i]->setChecked(i == shown);
        // Only on a change: setting a style sheet repolishes the button.
        const QString style = buttonStyle(kTabLooks[i].accent, i == shown);
        if (m_tabButtons[i]->styleSheet() != style)
            m_tabButtons[i]->setStyleSheet(style);
    }
    m_deviceName->setText(deviceNameText(state));
    m_deviceFigures->setText(deviceFiguresText(state));
}
