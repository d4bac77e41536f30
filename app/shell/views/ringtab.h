#pragma once

#include <QWidget>

class CorvaneMainShellState;
class RingCard;

// Tab 3: the staging deck's pool card, then the ring card, in a scrolling
// column at most 1020 wide.
class RingTab final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RingTab)

public:
    explicit RingTab(CorvaneMainShellState &state, QWidget *parent = nullptr);

    void sync();

private:
    RingCard *m_card = nullptr;
};
