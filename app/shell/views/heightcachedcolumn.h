#pragma once

#include <array>

#include <QVBoxLayout>

// A column whose height for a width is kept for the last few widths until an
// item changes. The box layout keeps one width only, and a scroll area asks
// at two (its viewport's and the content's preferred one) on every pass: each
// ask at the other width would measure every item again, and their items
// theirs.
class HeightCachedColumn final : public QVBoxLayout
{
public:
    explicit HeightCachedColumn(QWidget *parent);

    int heightForWidth(int width) const override;
    int minimumHeightForWidth(int width) const override;
    void invalidate() override;

private:
    struct Entry
    {
        int width = -1;
        int height = 0;
        int minimumHeight = 0;
    };
    const Entry &measured(int width) const;

    mutable std::array<Entry, 4> m_entries {};
    mutable std::size_t m_next = 0;
};
