#pragma once

#include <QFrame>

#include "hub/hubmodelspec.h"

class CorvaneMainShellState;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

// One catalogue entry in the hub list: title, badge and description, then
// either the running download (progress, line, PAUSE), the controls of a
// downloaded file (delete, secondary model, load), the DOWNLOAD button, the
// local import for a model fetched by hand, or a note that the file is gone.
// Deleting asks first.
// The card keeps one row per entry and syncs it, so a button under the
// pointer survives the progress updates.
class HubModelRow final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HubModelRow)

public:
    HubModelRow(CorvaneMainShellState &state, HubModelSpec spec, QWidget *parent = nullptr);

    const HubModelSpec &spec() const { return m_spec; }
    void setSpec(const HubModelSpec &spec);
    void sync();

private:
    QString entryPath() const;
    void askToDelete();

    CorvaneMainShellState &m_state;
    HubModelSpec m_spec;
    QLabel *m_title;
    QLabel *m_badge;
    QLabel *m_description;
    QWidget *m_downloading;
    QProgressBar *m_progress;
    QLabel *m_downloadLine;
    QPushButton *m_pause;
    QWidget *m_controls;
    QPushButton *m_delete;
    QPushButton *m_proxy;
    QPushButton *m_load;
    QPushButton *m_download;
    QPushButton *m_import;
    QLabel *m_notOnDisk;
};
