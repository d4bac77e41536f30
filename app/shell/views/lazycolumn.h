#pragma once

#include <vector>

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QMargins>

// A scrolling column of items of their own heights that makes widgets only
// for the items in and near its viewport. Items out of reach keep a height
// (measured once when they were in view at this width, else estimated) and no
// widget, so a list of any length costs what its viewport shows. A widget
// stays with its item's key while the item is in reach; one leaving it goes
// back to the subclass (releaseItem), which may keep it for another item.
// While content above the viewport changes height the first item in view stays
// where it is; after jumpToEnd() the end stays in view until the reader scrolls.
// Widgets for items in view are made at once; those for the rest of the reach
// a few each turn of the event loop.
class LazyColumn : public QAbstractScrollArea
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LazyColumn)

public:
    explicit LazyColumn(QWidget *parent = nullptr);

    // Items keep their measured heights when only the count changes at the end.
    void setItemCount(qsizetype count);
    qsizetype itemCount() const { return qsizetype(m_heights.size()); }
    // These items are measured again when next in reach (their text changed).
    void invalidateItem(qsizetype index);
    void invalidateAll();
    // The item this widget shows is measured again now (its height changed
    // on its own, as a long text laid out in steps).
    void remeasureWidget(QWidget *widget);
    // Fills the widgets in reach again and places them now.
    void refresh();
    void jumpToEnd();
    void setItemMargins(const QMargins &margins);
    void setItemSpacing(int pixels);
    // How far beyond the viewport, above and below, items get their widgets.
    void setReach(int pixels);

    // The widget of the item with this key, or null when it has none now.
    QWidget *widgetForKey(const QString &key) const;
    // Widgets of the items in reach, in item order.
    QList<QWidget *> placedWidgets() const;
    int contentHeight();
    // The item's height, measured now when it was only estimated.
    int itemHeight(qsizetype index);

protected:
    virtual QString itemKey(qsizetype index) const = 0;
    virtual int itemKind(qsizetype index) const;
    virtual QWidget *createItem(qsizetype index, int kind) = 0;
    virtual void fillItem(QWidget *widget, qsizetype index) = 0;
    virtual int estimateHeight(qsizetype index, int width) const = 0;
    // The default keeps the widget, hidden, for another item of its kind.
    virtual void releaseItem(QWidget *widget, int kind);

    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;

private:
    struct Placed
    {
        QWidget *widget = nullptr;
        int kind = 0;
        qsizetype index = 0;
    };

    int itemWidth() const;
    void ensureTops();
    qsizetype indexAt(int y);
    Placed acquire(qsizetype index);
    int measure(QWidget *widget) const;
    // True when the item's height changed.
    bool measureInto(qsizetype index, QHash<QString, Placed> &reached);
    void place();
    void updateScrollBar(int value);

    std::vector<int> m_heights; // -1: not known at this width
    std::vector<char> m_exact;
    std::vector<int> m_tops; // item tops, then the content's end
    bool m_topsDirty = true;
    int m_width = -1;
    QMargins m_margins;
    int m_spacing = 0;
    int m_reach = 400;
    QHash<QString, Placed> m_placed;
    QHash<int, QList<QWidget *>> m_pool;
    bool m_followEnd = false;
    bool m_placing = false;
    bool m_replacing = false;
    // A place() for the widgets left to make is waiting in the event loop.
    bool m_placeQueued = false;
};
