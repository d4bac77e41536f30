#include "shell/views/hub/hubrowcolumn.h"

#include <algorithm>

#include <QPushButton>

#include "shell/views/hub/hubmodelrow.h"
#include "shell/views/modelrowindex.h"

namespace
{
    enum ItemKind
    {
        kRow = 0,
        kToggle = 1,
    };
    // Rows are made this far beyond the list's viewport: a catalogue of a few
    // dozen entries is made whole.
    constexpr int kRowReach = 3000;
    constexpr int kRowGap = 6;
    // Until a first row was measured.
    constexpr int kFirstRowEstimate = 90;
    // No model identifier is empty: the toggle's key cannot meet one.
    const QString kToggleKey;
}

HubRowColumn::HubRowColumn(CorvaneMainShellState &state, QPushButton *showAll, QWidget *parent)
    : LazyColumn(parent)
    , m_state(state)
    , m_showAll(showAll)
{
    setItemSpacing(kRowGap);
    // Rows lie on the card's own background, as the card's other lines do.
    viewport()->setAutoFillBackground(false);
    setReach(kRowReach);
    m_showAll->setParent(viewport());
    m_showAll->hide();
}

void HubRowColumn::setRows(const HubModelList &visible, bool showToggle)
{
    const bool sameEntries = showToggle == m_showToggle && ModelRowIndex::sameIds(visible, m_specs);
    m_specs = visible;
    m_showToggle = showToggle;
    if (!sameEntries)
    {
        m_indexOf = ModelRowIndex::positions(m_specs);
        // Heights are kept by position: other entries, other heights.
        setItemCount(0);
    }
    setItemCount(m_specs.size() + (m_showToggle ? 1 : 0));
    refresh();
}

HubModelRow *HubRowColumn::row(const QString &modelId) const
{
    return qobject_cast<HubModelRow *>(widgetForKey(modelId));
}

QString HubRowColumn::itemKey(qsizetype index) const
{
    return index < m_specs.size() ? m_specs.at(index).modelId : kToggleKey;
}

int HubRowColumn::itemKind(qsizetype index) const
{
    return index < m_specs.size() ? kRow : kToggle;
}

QWidget *HubRowColumn::createItem(qsizetype index, int kind)
{
    if (kind == kToggle)
        return m_showAll;
    return new HubModelRow(m_state, m_specs.at(index), viewport());
}

void HubRowColumn::fillItem(QWidget *widget, qsizetype index)
{
    if (index >= m_specs.size())
        return; // the card sets the toggle's text
    auto *row = static_cast<HubModelRow *>(widget);
    if (!(row->spec() == m_specs.at(index)))
        row->setSpec(m_specs.at(index));
    row->sync();
}

int HubRowColumn::estimateHeight(qsizetype index, int) const
{
    if (index >= m_specs.size())
        return m_showAll->sizeHint().height();
    return m_typicalRowHeight > 0 ? m_typicalRowHeight : kFirstRowEstimate;
}

void HubRowColumn::releaseItem(QWidget *widget, int kind)
{
    if (kind == kToggle)
        return LazyColumn::releaseItem(widget, kind);
    // The last row seen stands for the rows not measured yet.
    m_typicalRowHeight = widget->height();
    // A row belongs to its entry: one leaving reach goes, with whatever it
    // was in the middle of.
    widget->hide();
    widget->deleteLater();
}
