#pragma once

#include <QFrame>

#include "hub/hubmodelspec.h"

class CorvaneMainShellState;
class QLabel;
class QProgressBar;
class QPushButton;

// One catalogue entry as the staging deck recommends it: title, the rig-fit
// verdict in its colour, then "DOWNLOADED ✓", a GET button, an import button
// or nothing; the verdict's note; the progress while it downloads. Kept and
// synced by its card, so a button under the pointer survives the updates.
class RecommendedCatalogRow final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecommendedCatalogRow)

public:
    RecommendedCatalogRow(CorvaneMainShellState &state, HubModelSpec spec, QWidget *parent = nullptr);

    const HubModelSpec &spec() const { return m_spec; }
    void sync();

private:
    CorvaneMainShellState &m_state;
    HubModelSpec m_spec;
    QLabel *m_title;
    QLabel *m_verdict;
    QLabel *m_downloaded;
    QPushButton *m_get;
    QPushButton *m_import;
    QLabel *m_note;
    QProgressBar *m_progress;
    quint32 m_shownColour = 0;
};
