#include "shell/views/lazycolumn.h"

#include <algorithm>

#include <QLayout>
#include <QResizeEvent>
#include <QScrollBar>

namespace
{
    constexpr int kScrollStep = 20;
    // Measuring moves the items below what was measured; a few passes settle
    // the ones in reach (each measures only items it has not measured yet).
    constexpr int kPlacePasses = 4;
    // Showing a widget can cost a round trip to the display server (Qt asks
    // where the pointer is), so a long list made whole in one go stalls the
    // window. Items in the viewport get their widgets at once; beyond it, at
    // most this many new widgets each turn of the event loop, the rest on
    // the next turns.
    constexpr int kNewWidgetsBeyondViewPerTurn = 8;
}

LazyColumn::LazyColumn(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(kScrollStep);
    // A scroll by the reader ends following the end.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { m_followEnd = false; });
}

void LazyColumn::setItemCount(qsizetype count)
{
    const auto size = std::size_t(std::max<qsizetype>(count, 0));
    if (size == m_heights.size())
        return;
    m_heights.resize(size, -1);
    m_exact.resize(size, 0);
    m_topsDirty = true;
}

void LazyColumn::invalidateItem(qsizetype index)
{
    if (index < 0 || std::size_t(index) >= m_exact.size())
        return;
    // Estimated again until it is measured.
    m_heights[std::size_t(index)] = -1;
    m_exact[std::size_t(index)] = 0;
    m_topsDirty = true;
}

void LazyColumn::invalidateAll()
{
    std::fill(m_heights.begin(), m_heights.end(), -1);
    std::fill(m_exact.begin(), m_exact.end(), 0);
    m_topsDirty = true;
}

void LazyColumn::remeasureWidget(QWidget *widget)
{
    for (const Placed &placed : std::as_const(m_placed))
    {
        if (placed.widget == widget && placed.index < itemCount())
        {
            m_exact[std::size_t(placed.index)] = 0;
            place();
            return;
        }
    }
}

void LazyColumn::refresh()
{
    for (auto it = m_placed.cbegin(); it != m_placed.cend(); ++it)
    {
        if (it->index < itemCount() && itemKey(it->index) == it.key())
        {
            fillItem(it->widget, it->index);
            // Measured again: what it shows may wrap to other lines now.
            m_exact[std::size_t(it->index)] = 0;
        }
    }
    place();
}

void LazyColumn::jumpToEnd()
{
    m_followEnd = true;
    place();
}

void LazyColumn::setItemMargins(const QMargins &margins)
{
    m_margins = margins;
    m_width = -1;
    m_topsDirty = true;
}

void LazyColumn::setItemSpacing(int pixels)
{
    m_spacing = pixels;
    m_topsDirty = true;
}

void LazyColumn::setReach(int pixels)
{
    m_reach = pixels;
}

QWidget *LazyColumn::widgetForKey(const QString &key) const
{
    return m_placed.value(key).widget;
}

QList<QWidget *> LazyColumn::placedWidgets() const
{
    QList<Placed> placed = m_placed.values();
    std::ranges::sort(placed, {}, &Placed::index);
    QList<QWidget *> widgets;
    for (const Placed &item : placed)
        widgets.append(item.widget);
    return widgets;
}

int LazyColumn::contentHeight()
{
    ensureTops();
    const int end = m_heights.empty() ? m_margins.top() : m_tops.back() - m_spacing;
    return end + m_margins.bottom();
}

int LazyColumn::itemHeight(qsizetype index)
{
    if (index < 0 || index >= itemCount())
        return 0;
    ensureTops();
    if (!m_exact[std::size_t(index)] && isVisible())
    {
        const QString key = itemKey(index);
        const bool wasPlaced = m_placed.contains(key);
        QHash<QString, Placed> reached = m_placed;
        measureInto(index, reached);
        // Measured out of reach: it goes back at once.
        if (!wasPlaced)
            releaseItem(m_placed.take(key).widget, reached.value(key).kind);
        ensureTops();
    }
    return m_heights[std::size_t(index)];
}

int LazyColumn::itemKind(qsizetype) const
{
    return 0;
}

void LazyColumn::releaseItem(QWidget *widget, int kind)
{
    widget->hide();
    m_pool[kind].append(widget);
}

void LazyColumn::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    place();
}

void LazyColumn::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    place();
}

void LazyColumn::scrollContentsBy(int, int)
{
    place();
}

bool LazyColumn::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Resize)
        place();
    return QAbstractScrollArea::viewportEvent(event);
}

int LazyColumn::itemWidth() const
{
    return std::max(1, viewport()->width() - m_margins.left() - m_margins.right());
}

void LazyColumn::ensureTops()
{
    if (m_width < 0)
        m_width = itemWidth();
    if (!m_topsDirty)
        return;
    m_tops.resize(m_heights.size() + 1);
    int y = m_margins.top();
    for (std::size_t i = 0; i < m_heights.size(); ++i)
    {
        if (m_heights[i] < 0)
            m_heights[i] = std::max(0, estimateHeight(qsizetype(i), m_width));
        m_tops[i] = y;
        y += m_heights[i] + m_spacing;
    }
    m_tops.back() = y;
    m_topsDirty = false;
}

qsizetype LazyColumn::indexAt(int y)
{
    ensureTops();
    if (m_heights.empty())
        return 0;
    // The last item that starts at or above y.
    const auto after = std::upper_bound(m_tops.begin(), m_tops.end() - 1, y);
    return std::clamp<qsizetype>(qsizetype(after - m_tops.begin()) - 1, 0, itemCount() - 1);
}

LazyColumn::Placed LazyColumn::acquire(qsizetype index)
{
    const QString key = itemKey(index);
    if (const auto found = m_placed.constFind(key); found != m_placed.cend())
    {
        Placed placed = *found;
        // The same widget, perhaps for an item that moved or changed.
        if (placed.index != index || !m_exact[std::size_t(index)])
            fillItem(placed.widget, index);
        placed.index = index;
        return placed;
    }
    Placed placed;
    placed.kind = itemKind(index);
    placed.index = index;
    QList<QWidget *> &pool = m_pool[placed.kind];
    placed.widget = pool.isEmpty() ? createItem(index, placed.kind) : pool.takeLast();
    if (placed.widget->parentWidget() != viewport())
        placed.widget->setParent(viewport());
    fillItem(placed.widget, index);
    // A widget new to the item is measured: its last height may be from
    // other contents (a placeholder that changed meanwhile).
    m_exact[std::size_t(index)] = 0;
    // Shown before it is measured: a layout counts hidden children as empty.
    placed.widget->move(0, -placed.widget->height() - viewport()->height());
    placed.widget->show();
    return placed;
}

int LazyColumn::measure(QWidget *widget) const
{
    // Asked at once, not after the next layout pass: sizes the layouts keep
    // from before the item was filled are dropped first, innermost too.
    for (QWidget *child : widget->findChildren<QWidget *>())
        child->updateGeometry();
    if (QLayout *layout = widget->layout())
        layout->invalidate();
    const int height = widget->hasHeightForWidth() ? widget->heightForWidth(m_width) : widget->sizeHint().height();
    return std::clamp(height, widget->minimumHeight(), widget->maximumHeight());
}

bool LazyColumn::measureInto(qsizetype index, QHash<QString, Placed> &reached)
{
    const QString key = itemKey(index);
    if (reached.contains(key) && reached.value(key).index == index && m_exact[std::size_t(index)])
        return false;
    const Placed placed = acquire(index);
    m_placed.insert(key, placed);
    reached.insert(key, placed);
    if (m_exact[std::size_t(index)])
        return false;
    m_exact[std::size_t(index)] = 1;
    const int height = measure(placed.widget);
    if (height == m_heights[std::size_t(index)])
        return false;
    m_heights[std::size_t(index)] = height;
    m_topsDirty = true;
    return true;
}

void LazyColumn::place()
{
    // Widgets are measured only when shown; until then heights stay estimates.
    if (m_placing || !isVisible())
        return;
    m_placing = true;
    const int width = itemWidth();
    if (width != m_width)
    {
        m_width = width;
        std::fill(m_heights.begin(), m_heights.end(), -1);
        std::fill(m_exact.begin(), m_exact.end(), 0);
        m_topsDirty = true;
    }
    ensureTops();
    const int viewHeight = viewport()->height();
    int value = verticalScrollBar()->value();
    qsizetype anchor = -1;
    int anchorOffset = 0;
    if (!m_followEnd && itemCount() > 0)
    {
        anchor = indexAt(value);
        anchorOffset = m_tops[std::size_t(anchor)] - value;
    }

    QHash<QString, Placed> reached;
    int madeBeyondView = 0;
    bool leftForLater = false;
    for (int pass = 0; pass < kPlacePasses; ++pass)
    {
        ensureTops();
        const int maximum = std::max(0, contentHeight() - viewHeight);
        value = m_followEnd ? maximum
              : anchor >= 0 ? std::clamp(m_tops[std::size_t(anchor)] - anchorOffset, 0, maximum)
                            : std::clamp(value, 0, maximum);
        const int bottom = value + viewHeight + m_reach;
        bool changed = false;
        for (qsizetype i = indexAt(std::max(0, value - m_reach)); i < itemCount() && m_tops[std::size_t(i)] < bottom; ++i)
        {
            const int top = m_tops[std::size_t(i)];
            const bool inView = top < value + viewHeight && top + m_heights[std::size_t(i)] + m_spacing > value;
            if (!inView && !m_placed.contains(itemKey(i)))
            {
                if (madeBeyondView >= kNewWidgetsBeyondViewPerTurn)
                {
                    leftForLater = true;
                    continue;
                }
                ++madeBeyondView;
            }
            changed = measureInto(i, reached) || changed;
        }
        if (!changed)
            break;
    }

    // Items out of reach give their widgets back.
    for (auto it = m_placed.cbegin(); it != m_placed.cend(); ++it)
    {
        const auto kept = reached.constFind(it.key());
        if (kept == reached.cend() || kept->widget != it->widget)
            releaseItem(it->widget, it->kind);
    }
    m_placed = reached;
    ensureTops();
    for (const Placed &item : std::as_const(m_placed))
        item.widget->setGeometry(m_margins.left(), m_tops[std::size_t(item.index)] - value, m_width,
                                 m_heights[std::size_t(item.index)]);
    updateScrollBar(value);
    m_placing = false;
    if (leftForLater && !m_placeQueued)
    {
        m_placeQueued = true;
        QMetaObject::invokeMethod(this, [this] {
            m_placeQueued = false;
            place();
        }, Qt::QueuedConnection);
    }
    // The scroll bar came or went and the viewport's width with it: once
    // more at the new width.
    if (itemWidth() != m_width && !m_replacing)
    {
        m_replacing = true;
        place();
        m_replacing = false;
    }
}

void LazyColumn::updateScrollBar(int value)
{
    QScrollBar *bar = verticalScrollBar();
    const int viewHeight = viewport()->height();
    bar->setPageStep(std::max(1, viewHeight));
    bar->setRange(0, std::max(0, contentHeight() - viewHeight));
    bar->setValue(value);
}
