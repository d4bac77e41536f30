#pragma once

#include <QFrame>
#include <QList>

class CorvaneMainShellState;
class QButtonGroup;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

// The ring card: the ledger's progress, round and pod chips, the notes of
// the selected round and pod with their send-to-chat buttons, and the refresh
// and local-pass buttons. The ring tab and the staging deck both show it.
class RingCard final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RingCard)

public:
    explicit RingCard(CorvaneMainShellState &state, QWidget *parent = nullptr);

    void sync();

private:
    void rebuildNotes(int shownRound);

    CorvaneMainShellState &m_state;
    QLabel *m_status = nullptr;
    QPushButton *m_verify = nullptr;
    QProgressBar *m_verifyBusy = nullptr;
    QLabel *m_progressText = nullptr;
    QLabel *m_progressPercent = nullptr;
    QProgressBar *m_progress = nullptr;
    QButtonGroup *m_rounds = nullptr;
    QButtonGroup *m_pods = nullptr;
    QWidget *m_notes = nullptr;
    // What the notes were built from, so a sync rebuilds only on change.
    qint64 m_notesLedger = -1;
    qint64 m_notesRound = -1;
    qint64 m_notesPod = -1;
    qint64 m_notesRoundsDone = -1;
};
