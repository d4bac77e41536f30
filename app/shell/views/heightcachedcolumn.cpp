#include "shell/views/heightcachedcolumn.h"

HeightCachedColumn::HeightCachedColumn(QWidget *parent)
    : QVBoxLayout(parent)
{
}

const HeightCachedColumn::Entry &HeightCachedColumn::measured(int width) const
{
    for (const Entry &entry : m_entries)
    {
        if (entry.width == width)
            return entry;
    }
    // The oldest width makes room.
    Entry &entry = m_entries[m_next];
    m_next = (m_next + 1) % m_entries.size();
    entry.width = width;
    entry.height = QVBoxLayout::heightForWidth(width);
    // The box layout's minimum asks heightForWidth() again, which the entry
    // now answers: its own pass for this width has just run.
    entry.minimumHeight = QVBoxLayout::minimumHeightForWidth(width);
    return entry;
}

int HeightCachedColumn::heightForWidth(int width) const
{
    return measured(width).height;
}

int HeightCachedColumn::minimumHeightForWidth(int width) const
{
    return measured(width).minimumHeight;
}

void HeightCachedColumn::invalidate()
{
    m_entries.fill(Entry {});
    QVBoxLayout::invalidate();
}
