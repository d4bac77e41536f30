#include "shell/views/deck/modelrowcolumn.h"

#include <algorithm>

#include "shell/views/modelrowindex.h"

namespace
{
    // Rows are made this far beyond the list's viewport: a vault of a few
    // dozen models is made whole.
    constexpr int kRowReach = 3000;
    constexpr int kRowGap = 6;
    // Until a first row was measured.
    constexpr int kFirstRowEstimate = 80;
}

ModelRowColumn::ModelRowColumn(MakeRow make, SyncRow sync, int maxHeight, QWidget *parent)
    : LazyColumn(parent)
    , m_make(std::move(make))
    , m_sync(std::move(sync))
    , m_maxHeight(maxHeight)
{
    setFrameShape(QFrame::NoFrame);
    // Rows lie on the card's own background, as the card's other lines do.
    viewport()->setAutoFillBackground(false);
    setItemSpacing(kRowGap);
    setReach(kRowReach);
    setFixedHeight(0);
}

void ModelRowColumn::setRows(const HubModelList &specs)
{
    const bool sameEntries = ModelRowIndex::sameIds(specs, m_specs);
    m_specs = specs;
    if (!sameEntries)
    {
        m_indexOf = ModelRowIndex::positions(m_specs);
        // Heights are kept by position, rows by identifier: both go.
        setItemCount(0);
        refresh();
    }
    setItemCount(m_specs.size());
    refresh();
    fitHeight();
}

QString ModelRowColumn::itemKey(qsizetype index) const
{
    return m_specs.at(index).modelId;
}

QWidget *ModelRowColumn::createItem(qsizetype index, int)
{
    return m_make(m_specs.at(index), viewport());
}

void ModelRowColumn::fillItem(QWidget *widget, qsizetype)
{
    m_sync(widget);
}

int ModelRowColumn::estimateHeight(qsizetype, int) const
{
    return m_typicalRowHeight > 0 ? m_typicalRowHeight : kFirstRowEstimate;
}

void ModelRowColumn::releaseItem(QWidget *widget, int)
{
    // The last row seen stands for the rows not measured yet.
    m_typicalRowHeight = widget->height();
    // Later, not now: a row's own tap may be what changed the list.
    widget->hide();
    widget->setObjectName({});
    widget->deleteLater();
}

void ModelRowColumn::resizeEvent(QResizeEvent *event)
{
    LazyColumn::resizeEvent(event);
    // Rows wrap to other heights at another width.
    fitHeight();
}

void ModelRowColumn::fitHeight()
{
    const int height = m_specs.isEmpty() ? 0 : std::min(contentHeight(), m_maxHeight);
    if (minimumHeight() != height || maximumHeight() != height)
        setFixedHeight(height);
}
