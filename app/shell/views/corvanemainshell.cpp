#include "shell/views/corvanemainshell.h"

#include <QStackedWidget>
#include <QVBoxLayout>

#include "common/errorhooks.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/views/shelltabs.h"
#include "shell/views/shelltopbar.h"
#include "shell/views/tabsummary.h"
#include "shell/views/tabsummaryview.h"

namespace
{
    // Named in VIEW_ERROR records as the library that reported the error.
    const QString kViewLibrary = QStringLiteral("corvane shell widgets");
}

CorvaneMainShell::CorvaneMainShell(ShellServices services, QWidget *parent)
    : QWidget(parent)
    , m_state(new CorvaneMainShellState(std::move(services), this))
    , m_topBar(new ShellTopBar(this))
    , m_tabs(new QStackedWidget(this))
{
    for (int i = 0; i < kShellTabCount; ++i)
    {
        auto *view = new TabSummaryView(shellTabLabel(static_cast<ShellTab>(i)), m_tabs);
        m_tabs->addWidget(view);
        m_tabViews.append(view);
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_topBar);
    layout->addWidget(m_tabs, 1);

    connect(m_topBar, &ShellTopBar::tabSelected, m_state, [this](int tabIndex) {
        ErrorHooks::runGuarded([this, tabIndex] { m_state->setTabIndex(tabIndex); });
    });
    connect(m_state, &CorvaneMainShellState::changed, this, &CorvaneMainShell::sync);
    sync();
}

CorvaneMainShell::~CorvaneMainShell()
{
    // Before the children go: the state's teardown still reaches the worker.
    m_state->teardown();
}

int CorvaneMainShell::shownTabPage() const
{
    return m_tabs->currentIndex();
}

void CorvaneMainShell::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_state->isShown())
    {
        m_state->start();
        sync();
    }
}

void CorvaneMainShell::sync()
{
    ErrorHooks::runGuardedView(kViewLibrary, [this] {
        const CorvaneMainShellState &state = *m_state;
        m_topBar->sync(state);
        const ShellTab shown = shellTabForIndex(state.tabIndex);
        m_tabs->setCurrentIndex(static_cast<int>(shown));
        for (int i = 0; i < m_tabViews.size(); ++i)
            m_tabViews[i]->setLines(tabSummaryLines(static_cast<ShellTab>(i), state));
    });
}
