#pragma once

#include <functional>

#include <QHash>

#include "hub/hubmodelspec.h"
#include "shell/views/lazycolumn.h"

// A deck list of one widget per model: as tall as its rows up to a cap, then
// scrolling. A row is made when its entry comes near view and kept per
// identifier while it stays there (a chip under the pointer survives the
// list's updates); rows out of reach are deleted, so what a row shows must
// come from the shell state, and a folder of thousands of models costs a
// screenful of rows.
class ModelRowColumn final : public LazyColumn
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModelRowColumn)

public:
    using MakeRow = std::function<QWidget *(const HubModelSpec &spec, QWidget *parent)>;
    using SyncRow = std::function<void(QWidget *row)>;

    ModelRowColumn(MakeRow make, SyncRow sync, int maxHeight, QWidget *parent);

    // Rows are made again only when the identifiers or their order change;
    // the rows in reach are synced either way.
    void setRows(const HubModelList &specs);
    qsizetype rowCount() const { return m_specs.size(); }
    // -1 for an identifier the list does not hold.
    qsizetype rowIndex(const QString &modelId) const { return m_indexOf.value(modelId, -1); }
    // The row of an entry near view, else null.
    QWidget *row(const QString &modelId) const { return widgetForKey(modelId); }

protected:
    QString itemKey(qsizetype index) const override;
    QWidget *createItem(qsizetype index, int kind) override;
    void fillItem(QWidget *widget, qsizetype index) override;
    int estimateHeight(qsizetype index, int width) const override;
    void releaseItem(QWidget *widget, int kind) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitHeight();

    MakeRow m_make;
    SyncRow m_sync;
    int m_maxHeight;
    HubModelList m_specs;
    QHash<QString, qsizetype> m_indexOf;
    mutable int m_typicalRowHeight = 0;
};
