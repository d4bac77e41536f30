#pragma once

#include <QFrame>

#include "hub/hubmodelspec.h"

class CorvaneMainShellState;
class ModelRowColumn;
class QGraphicsOpacityEffect;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;

// One downloaded model in the gate: state icon, title and badge, the lock
// line or description, the leg and reconciler chips and the solo mount.
class DownloadedModelCard final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadedModelCard)

public:
    DownloadedModelCard(CorvaneMainShellState &state, HubModelSpec spec, QWidget *parent = nullptr);

    void sync(double remainingGb);

private:
    CorvaneMainShellState &m_state;
    HubModelSpec m_spec;
    QLabel *m_title;
    QLabel *m_badge;
    QLabel *m_line;
    QPushButton *m_leg;
    QPushButton *m_reconciler;
    QPushButton *m_solo;
    QGraphicsOpacityEffect *m_dim;
    QString m_shownStyle;
};

// The deck's second card: the capacity figures and fill, the budgeting mode,
// the host reserve slider, the vault's downloaded models and the engage button.
class CapacityGateCard final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CapacityGateCard)

public:
    explicit CapacityGateCard(CorvaneMainShellState &state, QWidget *parent = nullptr);

    void sync();

private:
    CorvaneMainShellState &m_state;
    QPushButton *m_engage;
    QLabel *m_capacity;
    QLabel *m_fillText;
    QProgressBar *m_fill;
    QPushButton *m_relay;
    QPushButton *m_allHot;
    QLabel *m_reserve;
    QSlider *m_slider;
    QLabel *m_vaultHead;
    ModelRowColumn *m_cards;
    QLabel *m_noModels;
    // What the cards' fit badges count against, as of the last sync.
    double m_remainingGb = 0.0;
};
