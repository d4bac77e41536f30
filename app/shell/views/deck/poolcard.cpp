/*
 * Lays out a title with two buttons above two gauges whose texts are set once, here. The buttons
 * act on the shell state directly, inside ErrorHooks::runGuarded: one starts the local import, the
 * other launches the pool target on the host.
 */
#include "shell/views/deck/poolcard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/errorhooks.h"
#include "shell/stagingdeck/decktexts.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/views/deck/deckwidgets.h"
#include "shell/views/hub/minigauge.h"

using namespace Qt::Literals::StringLiterals;

PoolCard::PoolCard(CorvaneMainShellState &state, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(u"poolCard"_s);
    setStyleSheet(u"#poolCard { background: #0d1117; border: 1px solid #a371f7; border-radius: 10px; }"_s);
    auto *layout = new QVBoxLayout(this);
    auto *head = new QHBoxLayout;
    head->addWidget(DeckWidgets::label(QString::fromUtf16(DeckText::poolTitle), u"color: #d2a8ff; font-weight: bold;"_s,
                                       this),
                    1);
    auto *import = new QPushButton(QString::fromUtf16(DeckText::importLocal), this);
    import->setObjectName(u"poolImportButton"_s);
    auto *bench = new QPushButton(QString::fromUtf16(DeckText::poolBench), this);
    bench->setObjectName(u"poolBenchButton"_s);
    head->addWidget(import);
    head->addWidget(bench);
    layout->addLayout(head);

    auto *gauges = new QHBoxLayout;
    auto *rate = new MiniGauge(QColor(0xa3, 0x71, 0xf7), this);
    rate->setTexts(QString::fromUtf16(DeckText::poolRateValue), QString::fromUtf16(DeckText::poolRateLabel));
    auto *cheat = new MiniGauge(QColor(0x3f, 0xb9, 0x50), this);
    cheat->setTexts(QString::fromUtf16(DeckText::poolCheatValue), QString::fromUtf16(DeckText::poolCheatLabel));
    gauges->addWidget(rate);
    gauges->addWidget(cheat);
    // Takes the spare width, so the gauges stay together on the left.
    gauges->addStretch(1);
    layout->addLayout(gauges);

    // Capturing the reference parameter by reference refers to the state object itself, so the
    // lambda stays valid after the constructor returns. The state must outlive the card; the
    // connections end with the card, which is their context object.
    connect(import, &QPushButton::clicked, this,
            [&state] { ErrorHooks::runGuarded([&] { state.importByomLocalGguf(); }); });
    connect(bench, &QPushButton::clicked, this, [&state] {
        ErrorHooks::runGuarded([&] { state.launchHostEnv(QString::fromLatin1(DeckText::poolTarget)); });
    });
}
