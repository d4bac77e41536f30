#pragma once

#include <memory>

#include <QWidget>

class CorvaneMainShellState;
class QButtonGroup;
class QComboBox;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

// Tab 2: the four benchmark modes of the spike library, the glyph deck of
// the selected mode, the run button, the error box, and the last result of
// the mode as a grid of metric cards (paired above 540 px of width), with
// the cascade report's copy button in mode 0.
class SpikesTab final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SpikesTab)

public:
    explicit SpikesTab(CorvaneMainShellState &state, QWidget *parent = nullptr);

    void sync();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuildDeck();
    void rebuildGrid();

    CorvaneMainShellState &m_state;
    QButtonGroup *m_modes = nullptr;
    QWidget *m_deck = nullptr;
    QWidget *m_coldRow = nullptr;
    QComboBox *m_coldChoice = nullptr;
    QPushButton *m_run = nullptr;
    QProgressBar *m_busy = nullptr;
    QLabel *m_error = nullptr;
    QWidget *m_grid = nullptr;
    QPushButton *m_copy = nullptr;
    // What the deck and grid were built from, so a sync rebuilds only on change.
    qint64 m_deckMode = -1;
    qsizetype m_deckPresets = -1;
    const void *m_gridRecord = nullptr;
    int m_gridColumns = 0;
};
