#pragma once

#include <QHash>

#include "hub/hubmodelspec.h"
#include "shell/views/lazycolumn.h"

class CorvaneMainShellState;
class HubModelRow;
class QPushButton;

// The hub list's rows, then the show-all toggle. A row is made when its entry
// comes near view and kept per identifier while it stays there, so a button
// under the pointer survives the list's updates; rows out of reach are
// deleted, so a folder of thousands of models costs a screenful of rows.
class HubRowColumn final : public LazyColumn
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HubRowColumn)

public:
    HubRowColumn(CorvaneMainShellState &state, QPushButton *showAll, QWidget *parent);

    void setRows(const HubModelList &visible, bool showToggle);
    qsizetype rowCount() const { return m_specs.size(); }
    // -1 for an identifier the list does not hold.
    qsizetype rowIndex(const QString &modelId) const { return m_indexOf.value(modelId, -1); }
    // The row of an entry near view, else null.
    HubModelRow *row(const QString &modelId) const;

protected:
    QString itemKey(qsizetype index) const override;
    int itemKind(qsizetype index) const override;
    QWidget *createItem(qsizetype index, int kind) override;
    void fillItem(QWidget *widget, qsizetype index) override;
    int estimateHeight(qsizetype index, int width) const override;
    void releaseItem(QWidget *widget, int kind) override;

private:
    CorvaneMainShellState &m_state;
    QPushButton *m_showAll;
    HubModelList m_specs;
    QHash<QString, qsizetype> m_indexOf;
    bool m_showToggle = false;
    mutable int m_typicalRowHeight = 0;
};
