/*
 * Shows the deck's memory budget and lets the user change it: capacity figures with a fill bar,
 * the budgeting mode, the host reserve and a scrolling list with a card per model. User input goes
 * to DeckActions or straight to the shell state, inside ErrorHooks::runGuarded, and the widgets
 * are then brought up to date from the state by sync(). The gate's sync() works out the remaining
 * gigabytes, stores them and hands the entries to the row column, which calls back to make and
 * sync the model cards. Those callbacks read the stored figure, so it has to be in place before
 * the rows are set.
 */
#include "shell/views/deck/capacitygatecard.h"

#include <algorithm>

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "common/errorhooks.h"
#include "shell/stagingdeck/capacitygate.h"
#include "shell/stagingdeck/deckactions.h"
#include "shell/stagingdeck/deckfigures.h"
#include "shell/stagingdeck/decktexts.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/views/buttontext.h"
#include "shell/views/deck/deckwidgets.h"
#include "shell/views/deck/modelrowcolumn.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    constexpr qreal kLockedOpacity = 0.52;
    const QString kTextStyle = u"color: #c9d1d9;"_s;
    const QString kWarnColour = u"#f85149"_s;
    const QString kOkColour = u"#3fb950"_s;
    // Beyond this the vault's list scrolls inside the card.
    constexpr int kCardsMaxHeight = 560;

    QString text(const char16_t *fixed)
    {
        return QString::fromUtf16(fixed);
    }
}

// The labels start empty and get their text in sync(), which the row column calls through the
// gate's callback. The spec is kept as the card was made with it; sync() takes no new one and
// reads the rest from the state.
DownloadedModelCard::DownloadedModelCard(CorvaneMainShellState &state, HubModelSpec spec, QWidget *parent)
    : QFrame(parent)
    , m_state(state)
    , m_spec(std::move(spec))
    , m_title(DeckWidgets::label({}, u"color: #e6edf3; font-weight: bold;"_s, this, false))
    , m_badge(DeckWidgets::label({}, {}, this, false))
    , m_line(DeckWidgets::label({}, kTextStyle, this))
    , m_leg(DeckWidgets::chip(u"legChip"_s, this))
    , m_reconciler(DeckWidgets::chip(u"reconcilerChip"_s, this))
    , m_solo(new QPushButton(this))
    , m_dim(new QGraphicsOpacityEffect(this))
{
    setObjectName(u"gateCard-"_s + m_spec.modelId);
    m_title->setObjectName(u"cardTitle"_s);
    m_badge->setObjectName(u"cardBadge"_s);
    m_line->setObjectName(u"cardLine"_s);
    m_solo->setObjectName(u"soloButton"_s);
    m_dim->setOpacity(1.0);
    // The card takes ownership of the effect and is drawn through it together with its children,
    // so one opacity value dims the whole card.
    setGraphicsEffect(m_dim);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    auto *head = new QHBoxLayout;
    head->addWidget(m_title, 1);
    head->addWidget(m_badge);
    layout->addLayout(head);
    layout->addWidget(m_line);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_leg);
    buttons->addWidget(m_reconciler);
    buttons->addStretch(1);
    buttons->addWidget(m_solo);
    layout->addLayout(buttons);

    // clicked comes from a user's click and not from setChecked(), so sync() can set the chips
    // without running the actions again. The chip has already flipped when the slot runs, so
    // checked is the state the user asks for.
    connect(m_leg, &QPushButton::clicked, this, [this](bool checked) {
        ErrorHooks::runGuarded([&] { DeckActions::setLegSelected(m_state, m_spec.modelId, checked); });
    });
    connect(m_reconciler, &QPushButton::clicked, this, [this](bool checked) {
        ErrorHooks::runGuarded([&] { DeckActions::setReconcilerSelected(m_state, m_spec.modelId, checked); });
    });
    connect(m_solo, &QPushButton::clicked, this,
            [this] { ErrorHooks::runGuarded([&] { DeckActions::soloMount(m_state, m_spec); }); });
}

void DownloadedModelCard::sync(double remainingGb)
{
    // One modelCard() answer feeds every widget below, so the texts, the chips and the lock agree
    // with each other. The remaining gigabytes come from the gate, which passes the same figure to
    // all its cards.
    const DeckFigures::ModelCard card = DeckFigures::modelCard(m_state, m_spec, remainingGb);
    DeckWidgets::setTextIfChanged(m_title, card.icon + u' ' + m_spec.title);
    DeckWidgets::setTextIfChanged(m_badge, card.badge);
    DeckWidgets::setTextIfChanged(m_line, card.line);
    DeckWidgets::setChipText(m_leg, card.legLabel);
    m_leg->setChecked(card.isLeg);
    // Both role chips need an unlocked card and a loadable model. The solo button follows a flag
    // of its own, so it may be enabled when the chips are not.
    m_leg->setEnabled(!card.locked && card.loadable);
    DeckWidgets::setChipText(m_reconciler, card.reconcilerLabel);
    m_reconciler->setChecked(card.isReconciler);
    m_reconciler->setEnabled(!card.locked && card.loadable);
    if (m_solo->text() != card.soloLabel)
        setButtonText(m_solo, card.soloLabel);
    m_solo->setEnabled(card.soloEnabled);
    m_dim->setOpacity(card.locked ? kLockedOpacity : 1.0);

    const QColor fit = QColor::fromRgba(card.fitColour);
    // The reconciler role wins over the leg role: a model with both gets the amber border, a leg
    // alone the blue one and a model with neither the grey one. Either role also widens the border
    // from 1 to 2 pixels.
    const QString accent = card.isReconciler ? u"#d29922"_s : card.isLeg ? u"#1f6feb"_s : u"#30363d"_s;
    const int frame = (card.isReconciler || card.isLeg) ? 2 : 1;
    // The badge shows the fit colour on a faint tint of itself, with alpha 40 of 255. A fit colour
    // of #3fb950, for example, gives #283fb950 as background and #3fb950 as text.
    const QString style = u"DownloadedModelCard { border: %1px solid %2; border-radius: 8px; }"
                          u"QLabel#cardBadge { background: %3; color: %4; border-radius: 4px; padding: 1px 6px; }"_s
                              .arg(frame)
                              .arg(accent, QColor(fit.red(), fit.green(), fit.blue(), 40).name(QColor::HexArgb),
                                   fit.name());
    // Setting a style sheet makes Qt restyle the card and its children, so it is done only when
    // the string differs. m_shownStyle starts empty, so the first sync sets it.
    if (style != m_shownStyle)
    {
        m_shownStyle = style;
        setStyleSheet(style);
    }
}

// The row column gets two callbacks: one makes a DownloadedModelCard, the other syncs it. The
// static_cast holds because the first is the list's one source of rows. The second reads
// m_remainingGb when it is called, not when it is made. m_state is declared before the widgets, so
// the note's text can already be taken from it here.
CapacityGateCard::CapacityGateCard(CorvaneMainShellState &state, QWidget *parent)
    : QFrame(parent)
    , m_state(state)
    , m_engage(new QPushButton(this))
    , m_capacity(DeckWidgets::label({}, {}, this))
    , m_fillText(DeckWidgets::label({}, {}, this, false))
    , m_fill(new QProgressBar(this))
    , m_relay(DeckWidgets::chip(u"relayChip"_s, this))
    , m_allHot(DeckWidgets::chip(u"allHotChip"_s, this))
    , m_reserve(DeckWidgets::label({}, kTextStyle, this))
    , m_slider(new QSlider(Qt::Horizontal, this))
    , m_vaultHead(DeckWidgets::label({}, u"color: #e6edf3; font-weight: bold;"_s, this))
    , m_cards(new ModelRowColumn(
          [this](const HubModelSpec &spec, QWidget *cardParent) { return new DownloadedModelCard(m_state, spec, cardParent); },
          [this](QWidget *card) { static_cast<DownloadedModelCard *>(card)->sync(m_remainingGb); }, kCardsMaxHeight,
          this))
    , m_noModels(DeckWidgets::label(DeckFigures::noModelsNote(m_state), u"color: #8b949e;"_s, this))
{
    setObjectName(u"capacityGateCard"_s);
    setStyleSheet(u"#capacityGateCard { background: #0d1117; border: 1px solid #1f6feb; border-radius: 10px; }"_s);
    m_engage->setObjectName(u"engageButton"_s);
    m_capacity->setObjectName(u"capacityLine"_s);
    m_fillText->setObjectName(u"fillText"_s);
    m_fill->setObjectName(u"fillBar"_s);
    m_fill->setRange(0, 1000);
    m_fill->setTextVisible(false);
    m_fill->setMaximumHeight(8);
    m_reserve->setObjectName(u"reserveLine"_s);
    m_slider->setObjectName(u"reserveSlider"_s);
    m_slider->setRange(0, CapacityGate::kReserveSteps);
    m_slider->setSingleStep(1);
    // Clicks in the groove and the Page keys use the page step, which is 10 by default. Set to 1,
    // they move a single step, as the arrow keys do.
    m_slider->setPageStep(1);
    m_vaultHead->setObjectName(u"vaultHead"_s);
    m_noModels->setObjectName(u"noModelsNote"_s);
    m_cards->setObjectName(u"gateCards"_s);
    DeckWidgets::setChipText(m_relay, text(DeckText::relayChip));
    DeckWidgets::setChipText(m_allHot, text(DeckText::allHotChip));
    auto *rescan = new QPushButton(text(DeckText::rescan), this);
    rescan->setObjectName(u"rescanButton"_s);

    auto *layout = new QVBoxLayout(this);
    auto *head = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->addWidget(DeckWidgets::label(text(DeckText::stage2Title), u"color: #58a6ff; font-weight: bold;"_s, this));
    titles->addWidget(DeckWidgets::label(text(DeckText::stage2Hint), u"color: #8b949e;"_s, this));
    head->addLayout(titles, 1);
    head->addWidget(m_engage);
    layout->addLayout(head);
    auto *capacity = new QHBoxLayout;
    capacity->addWidget(m_capacity, 1);
    capacity->addWidget(m_fillText);
    layout->addLayout(capacity);
    layout->addWidget(m_fill);
    auto *mode = new QHBoxLayout;
    mode->addWidget(DeckWidgets::label(text(DeckText::modeHead), kTextStyle, this, false));
    mode->addWidget(m_relay);
    mode->addWidget(m_allHot);
    mode->addStretch(1);
    layout->addLayout(mode);
    auto *reserve = new QHBoxLayout;
    reserve->addWidget(m_reserve, 1);
    reserve->addWidget(m_slider, 1);
    layout->addLayout(reserve);
    auto *vault = new QHBoxLayout;
    vault->addWidget(m_vaultHead, 1);
    vault->addWidget(rescan);
    layout->addLayout(vault);
    layout->addWidget(m_cards);
    layout->addWidget(m_noModels);

    connect(m_engage, &QPushButton::clicked, this,
            [this] { ErrorHooks::runGuarded([&] { DeckActions::engage(m_state); }); });
    // Tapping the chip already selected changes nothing: it only stays selected.
    connect(m_relay, &QPushButton::clicked, this, [this] {
        ErrorHooks::runGuarded([&] { DeckActions::setRelayMode(m_state, true); });
        // The click has already toggled the tapped chip, and no button group ties the two
        // together. sync() sets both from relayMode, which checks a chip that was tapped off and
        // unchecks its partner.
        sync();
    });
    connect(m_allHot, &QPushButton::clicked, this, [this] {
        ErrorHooks::runGuarded([&] { DeckActions::setRelayMode(m_state, false); });
        sync();
    });
    // Sliders track by default, so this runs at the steps passed during a drag and not just on
    // release.
    connect(m_slider, &QSlider::valueChanged, this, [this](int step) {
        ErrorHooks::runGuarded([&] { DeckActions::setReserveSliderStep(m_state, step); });
    });
    connect(rescan, &QPushButton::clicked, this,
            [this] { ErrorHooks::runGuarded([&] { m_state.scanDownloadedModels(); }); });
}

void CapacityGateCard::sync()
{
    const CapacityGate::Figures figures = DeckFigures::capacity(m_state);
    setButtonText(m_engage, DeckFigures::engageLabel(m_state));
    // The limit itself still counts as fine: only a fill strictly above kWarnFill turns red.
    const QString colour = figures.fill > CapacityGate::kWarnFill ? kWarnColour : kOkColour;
    DeckWidgets::setTextIfChanged(m_capacity, DeckFigures::capacityLine(figures));
    DeckWidgets::setTextIfChanged(m_fillText, DeckFigures::fillText(figures));
    const QString colourStyle = u"color: %1; font-weight: bold;"_s.arg(colour);
    // The three widgets change colour together and nowhere else, so the capacity label's sheet
    // stands for all of them. It is empty at first, so the first sync styles them.
    if (m_capacity->styleSheet() != colourStyle)
    {
        m_capacity->setStyleSheet(colourStyle);
        m_fillText->setStyleSheet(colourStyle);
        m_fill->setStyleSheet(u"QProgressBar::chunk { background: %1; }"_s.arg(colour));
    }
    // The bar counts in thousandths: a fill of 0.734 becomes 734. QProgressBar ignores a value
    // outside its range and keeps the old one, so the bar follows fills from 0 to 1.
    m_fill->setValue(qRound(figures.fill * 1000.0));
    m_relay->setChecked(m_state.relayMode);
    m_allHot->setChecked(!m_state.relayMode);
    DeckWidgets::setTextIfChanged(m_reserve, DeckFigures::reserveLine(m_state));
    {
        // Without the blocker, setValue() would emit valueChanged and send the step back through
        // setReserveSliderStep(), so merely showing the reserve could change it. The inner scope
        // ends the blocking straight after.
        const QSignalBlocker quiet(m_slider);
        m_slider->setValue(CapacityGate::sliderStepForReserve(m_state.hostRamReserveGb));
    }

    const HubModelList entries = DeckFigures::gateEntries(m_state);
    // Must come before setRows(), which syncs the cards in reach; they would otherwise show their
    // fit against the previous figure.
    m_remainingGb = figures.remainingGb;
    m_cards->setRows(entries);
    // Counts the entries not marked unloadable: of five entries with two in unloadableModels,
    // three are ready.
    const auto ready = std::ranges::count_if(
        entries, [&](const HubModelSpec &spec) { return !m_state.unloadableModels.contains(spec.modelId); });
    DeckWidgets::setTextIfChanged(m_vaultHead, DeckFigures::vaultHead(m_state, ready));
    DeckWidgets::setTextIfChanged(m_noModels, DeckFigures::noModelsNote(m_state));
    // The note stands in for the list, which shrinks to no height when it has no entries.
    m_noModels->setVisible(entries.isEmpty());
}
