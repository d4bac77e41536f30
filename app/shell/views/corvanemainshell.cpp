/*
 * Builds the shell widget, a top bar over a stack of four tab pages with a notice label floating
 * above, and keeps it in step with one state object. A tab picked in the bar goes into the state,
 * and sync() reads it back to turn the page. sync() updates the bar and the shown page at once and
 * queues the other pages, which syncNextTabBehind() works off one per event loop turn.
 */
#include "shell/views/corvanemainshell.h"

#include <algorithm>

#include <QLabel>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "common/errorhooks.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/views/chattab.h"
#include "shell/views/ringtab.h"
#include "shell/views/shelltabs.h"
#include "shell/views/shelltopbar.h"
#include "shell/views/deck/stagingdecktab.h"
#include "shell/views/spikestab.h"

namespace
{
    // Named in VIEW_ERROR records as the library that reported the error.
    const QString kViewLibrary = QStringLiteral("corvane shell widgets");
    // The notice keeps this far from the window's sides and bottom.
    constexpr int kNoticeMargin = 24;
    constexpr int kNoticeMinWidth = 160;
}

CorvaneMainShell::CorvaneMainShell(ShellServices services, QWidget *parent)
    : QWidget(parent)
    , m_state(new CorvaneMainShellState(std::move(services), this))
    , m_topBar(new ShellTopBar(this))
    , m_tabs(new QStackedWidget(this))
{
    // Pages go in by ShellTab's numeric order, since sync() casts the enum straight to a page
    // index: chat is page 0, the deck 1, spikes 2, the ring 3.
    m_chatTab = new ChatTab(*m_state, m_tabs);
    m_tabs->addWidget(m_chatTab);
    m_deckTab = new StagingDeckTab(*m_state, m_tabs);
    m_tabs->addWidget(m_deckTab);
    m_spikesTab = new SpikesTab(*m_state, m_tabs);
    m_tabs->addWidget(m_spikesTab);
    m_ringTab = new RingTab(*m_state, m_tabs);
    m_tabs->addWidget(m_ringTab);
    // Stays out of the layout below so that it can lie over the tabs; placeNotice() sets its size
    // and position by hand.
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("shellNotice"));
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setStyleSheet(QStringLiteral(
        "background: #30363d; color: #e6edf3; border-radius: 8px; padding: 10px 16px;"));
    m_notice->hide();
    m_noticeTimer = new QTimer(this);
    m_noticeTimer->setSingleShot(true);
    connect(m_noticeTimer, &QTimer::timeout, m_notice, &QWidget::hide);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_topBar);
    layout->addWidget(m_tabs, 1);

    connect(m_topBar, &ShellTopBar::tabSelected, m_state, [this](int tabIndex) {
        ErrorHooks::runGuarded([this, tabIndex] { m_state->setTabIndex(tabIndex); });
    });
    connect(m_state, &CorvaneMainShellState::changed, this, &CorvaneMainShell::sync);
    connect(m_state, &CorvaneMainShellState::noticeRequested, this, &CorvaneMainShell::showNotice);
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
    // Show events come again when a hidden window returns, so the state is asked before start() is
    // called.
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
        // The shown tab now, each hidden one in a later turn of the event
        // loop: with thousands of models one change syncing every tab at
        // once holds the window (and the bridge it serves) too long.
        m_tabsBehind.clear();
        // Refilled from scratch, so a change that comes while pages are waiting puts every hidden
        // one back in line. With the ring shown the line is chat, spikes, deck.
        for (const ShellTab tab : {ShellTab::Chat, ShellTab::Spikes, ShellTab::Ring, ShellTab::StagingDeck})
        {
            if (tab != shown)
                m_tabsBehind.append(tab);
        }
        syncTab(shown);
        // A call still waiting will find the new list, so a burst of changes doesn't queue one
        // each.
        if (!m_tabBehindQueued)
        {
            m_tabBehindQueued = true;
            QMetaObject::invokeMethod(this, &CorvaneMainShell::syncNextTabBehind, Qt::QueuedConnection);
        }
    });
}

void CorvaneMainShell::syncTab(ShellTab tab)
{
    switch (tab)
    {
    case ShellTab::Chat:
        return m_chatTab->sync();
    case ShellTab::StagingDeck:
        return m_deckTab->sync();
    case ShellTab::Spikes:
        return m_spikesTab->sync();
    case ShellTab::Ring:
        return m_ringTab->sync();
    }
}

void CorvaneMainShell::syncNextTabBehind()
{
    m_tabBehindQueued = false;
    if (m_tabsBehind.isEmpty())
        return;
    // The tab leaves the list before its update runs, so one that fails isn't taken up again by
    // the next call.
    ErrorHooks::runGuardedView(kViewLibrary, [this] { syncTab(m_tabsBehind.takeFirst()); });
    if (!m_tabsBehind.isEmpty())
    {
        m_tabBehindQueued = true;
        QMetaObject::invokeMethod(this, &CorvaneMainShell::syncNextTabBehind, Qt::QueuedConnection);
    }
}

void CorvaneMainShell::showNotice(const QString &text, int durationMs)
{
    m_notice->setText(text);
    placeNotice();
    m_notice->raise();
    m_notice->show();
    // Restarts a timer still running for an earlier notice, so the new text gets its full time.
    m_noticeTimer->start(durationMs);
}

void CorvaneMainShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_notice->isVisible())
        placeNotice();
}

void CorvaneMainShell::placeNotice()
{
    // One line when it fits the window, else wrapped to the window's width
    // less a margin, never past its edges.
    const int room = std::max(kNoticeMinWidth, width() - 2 * kNoticeMargin);
    // Undo the last call's wrapping and fixed size, so that the hint is for this text on one line.
    m_notice->setWordWrap(false);
    m_notice->setMinimumSize(0, 0);
    m_notice->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    QSize size = m_notice->sizeHint();
    // In a window 500 wide, room is 452: a hint of 600 wraps at 452 and sits at x = 24, while a
    // hint of 200 stays on one line at x = 150.
    if (size.width() > room)
    {
        m_notice->setWordWrap(true);
        size = QSize(room, m_notice->heightForWidth(room));
    }
    m_notice->setFixedSize(size);
    m_notice->move((width() - size.width()) / 2, height() - size.height() - kNoticeMargin);
}
