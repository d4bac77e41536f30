#pragma once

#include <QList>
#include <QWidget>

class CapacityGateCard;
class CorvaneMainShellState;
class MiniGauge;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class ModelRowColumn;
class RingCard;

// Tab 1, where the shell opens: in one scrolling column at most 1020 wide,
// the rig card, the capacity gate, the catalogue, the environment launcher,
// the pool card and the ring card's place. Shows the shell state and
// forwards taps; the deck's logic lives in shell/stagingdeck/.
class StagingDeckTab final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StagingDeckTab)

public:
    explicit StagingDeckTab(CorvaneMainShellState &state, QWidget *parent = nullptr);

    // While the tab is hidden only marks it stale: it is synced when next
    // shown.
    void sync();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildRigCard(QWidget *parent);
    QWidget *buildCatalogueCard(QWidget *parent);
    QWidget *buildLauncherCard(QWidget *parent);
    void syncCatalogue();

    CorvaneMainShellState &m_state;
    QLabel *m_status = nullptr;
    QPushButton *m_scan = nullptr;
    QProgressBar *m_scanSpinner = nullptr;
    QList<MiniGauge *> m_gauges;
    CapacityGateCard *m_gate = nullptr;
    RingCard *m_ring = nullptr;
    ModelRowColumn *m_catalogue = nullptr;
    QLabel *m_bootBadge = nullptr;
    QToolButton *m_bootShellTile = nullptr;
    bool m_syncPending = false;
};
