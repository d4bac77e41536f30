#pragma once

#include <QList>
#include <QWidget>

#include "shell/state/shellservices.h"
#include "shell/views/shelltabs.h"

class ChatTab;
class QLabel;
class QStackedWidget;
class QTimer;
class CorvaneMainShellState;
class RingTab;
class SpikesTab;
class ShellTopBar;
class StagingDeckTab;

// The one top-level view of the UI module: the top bar and the selected tab.
// It keeps no state of its own; it shows CorvaneMainShellState, starts it when
// first shown and tears it down when it goes away.
class CorvaneMainShell final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CorvaneMainShell)

public:
    explicit CorvaneMainShell(ShellServices services, QWidget *parent = nullptr);
    ~CorvaneMainShell() override;

    CorvaneMainShellState &state() { return *m_state; }
    // The tab page on screen (tests compare it with the state's tab).
    int shownTabPage() const;
    ChatTab *chatTab() const { return m_chatTab; }
    StagingDeckTab *deckTab() const { return m_deckTab; }
    SpikesTab *spikesTab() const { return m_spikesTab; }
    RingTab *ringTab() const { return m_ringTab; }

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void sync();
    void syncTab(ShellTab tab);
    void syncNextTabBehind();
    // A short message at the bottom of the window.
    void showNotice(const QString &text, int durationMs);
    void placeNotice();

    CorvaneMainShellState *m_state = nullptr;
    ShellTopBar *m_topBar = nullptr;
    QStackedWidget *m_tabs = nullptr;
    ChatTab *m_chatTab = nullptr;
    StagingDeckTab *m_deckTab = nullptr;
    SpikesTab *m_spikesTab = nullptr;
    RingTab *m_ringTab = nullptr;
    QLabel *m_notice = nullptr;
    QTimer *m_noticeTimer = nullptr;
    // Hidden tabs still to sync with the last change, in sync order.
    QList<ShellTab> m_tabsBehind;
    bool m_tabBehindQueued = false;
};
