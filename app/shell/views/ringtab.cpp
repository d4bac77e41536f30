/*
 * Stacks the pool card above the ring card in one scrolling column. sync() reaches the ring card
 * alone; the pool card is given the state at construction.
 */
#include "shell/views/ringtab.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "shell/views/deck/poolcard.h"
#include "shell/views/ringcard.h"

namespace
{
    constexpr int kColumnMaxWidth = 1020;
}

RingTab::RingTab(CorvaneMainShellState &state, QWidget *parent)
    : QWidget(parent)
{
    auto *scroll = new QScrollArea(this);
    // Lets the holder follow the viewport's width; otherwise it would keep its own size when the
    // tab is resized.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *holder = new QWidget(scroll);
    auto *centre = new QHBoxLayout(holder);
    auto *column = new QVBoxLayout;
    auto *pool = new PoolCard(state, holder);
    pool->setMaximumWidth(kColumnMaxWidth);
    column->addWidget(pool);
    m_card = new RingCard(state, holder);
    m_card->setMaximumWidth(kColumnMaxWidth);
    column->addWidget(m_card);
    centre->addLayout(column);
    scroll->setWidget(holder);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
}

void RingTab::sync()
{
    m_card->sync();
}
