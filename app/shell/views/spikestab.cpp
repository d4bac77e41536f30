/*
 * Builds the controls once, and sync() copies the shell state into them. The mode segments and the
 * cold profile box write their choice into the state and ask for an update, while the run button
 * hands the state to SpikeTab. Two areas are emptied and made anew instead of updated: the deck
 * when the mode or the number of presets changes, and the result cards when the result or the
 * number of columns changes. The cards are also checked on a resize, as their columns depend on
 * the tab's width.
 */
#include "shell/views/spikestab.h"

#include <algorithm>
#include <functional>

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "common/errorhooks.h"
#include "shell/spikes/spikegrids.h"
#include "shell/spikes/spiketab.h"
#include "shell/spikes/spiketexts.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/views/buttontext.h"
#include "shell/views/textline.h"
#include "shell/glyphs/glyphsquare.h"

using namespace Qt::StringLiterals;

namespace
{
    // The segment of the selected mode stands out, filled in the accent colour.
    const QString kSegmentStyle =
        u"QPushButton { background: #161b22; color: #c9d1d9; border: 1px solid #30363d; border-radius: 6px;"
        u" padding: 6px 10px; }"
        u"QPushButton:checked { background: #1f6feb; color: white; border-color: #58a6ff; font-weight: bold; }"
        u"QPushButton:disabled { color: #6e7681; }"
        u"QPushButton:checked:disabled { background: #1f3a63; color: #c9d1d9; }"_s;

    constexpr int kColumnMaxWidth = 940;
    constexpr int kPairedAboveWidth = 540;
    constexpr int kCardGap = 10;
    constexpr int kSideMargins = 20;

    // Keeps 0 to 2 and turns everything else into 3, so -1 and 9 both give 3, the default case of
    // the switches below. The range is tested on the 64-bit value, before the cast could cut a
    // large number down to a valid mode.
    int modeIndex(qint64 spikeMode)
    {
        return spikeMode >= 0 && spikeMode <= 2 ? int(spikeMode) : 3;
    }

    // A card is never updated in place; rebuildGrid() deletes it and makes another.
    QWidget *metricCard(const MetricCard &card, QWidget *parent)
    {
        auto *frame = new QFrame(parent);
        frame->setObjectName(u"metricCard"_s);
        frame->setStyleSheet(u"#metricCard { background: #161b22; border: 1px solid #30363d; border-radius: 8px; }"_s);
        auto *layout = new QVBoxLayout(frame);
        layout->addWidget(plainTextLine(card.value, u"color: %1; font-size: 20px; font-weight: bold;"_s.arg(card.accent), frame));
        layout->addWidget(plainTextLine(card.label, u"color: #e6edf3; font-weight: bold;"_s, frame));
        layout->addWidget(plainTextLine(card.detail, u"color: #8b949e;"_s, frame));
        return frame;
    }

    // A row of glyph squares with a name under each.
    QWidget *glyphRow(const QList<GlyphWord> &words, const QStringList &names, int side,
                      const std::function<QString(int)> &nameColour, QWidget *parent)
    {
        auto *row = new QWidget(parent);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        for (int i = 0; i < words.size(); ++i)
        {
            auto *cell = new QVBoxLayout;
            cell->addWidget(new GlyphSquare(side, words[i], row), 0, Qt::AlignHCenter);
            // There may be fewer names than squares, even none, as for the pair in the last mode;
            // a square without a name stands alone.
            if (i < names.size())
                cell->addWidget(plainTextLine(names[i], u"color: %1; font-size: 10px;"_s.arg(nameColour(i)), row), 0,
                                Qt::AlignHCenter);
            layout->addLayout(cell);
        }
        layout->addStretch(1);
        return row;
    }

    // Legs 0 and 1 have a colour each, 2 to 5 share one and the rest share the last. With eight
    // legs that is the deck's split into 2x8B, 4x10B and 2x20B.
    QString bioLegColour(int leg)
    {
        if (leg == 0)
            return u"#58a6ff"_s;
        if (leg == 1)
            return u"#f85149"_s;
        if (leg <= 5)
            return u"#39c5cf"_s;
        return u"#d29922"_s;
    }
}

// The state is kept by reference for the click handlers, sync() and resizeEvent(), so it must
// outlive the tab.
SpikesTab::SpikesTab(CorvaneMainShellState &state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *column = new QWidget(scroll);
    column->setMaximumWidth(kColumnMaxWidth);
    // The holder, not the column, is the scroll area's widget: it takes the full width of the
    // viewport, and the column sits inside it at no more than its cap.
    auto *holder = new QWidget(scroll);
    auto *centre = new QHBoxLayout(holder);
    centre->addWidget(column);
    scroll->setWidget(holder);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto *layout = new QVBoxLayout(column);
    auto *toggle = new QHBoxLayout;
    m_modes = new QButtonGroup(this);
    m_modes->setExclusive(true);
    for (int mode = 0; mode < int(kSpikeModes.size()); ++mode)
    {
        auto *segment = new QPushButton(literalButtonText(QString::fromUtf16(kSpikeModes[mode].toggleLabel)), column);
        segment->setCheckable(true);
        segment->setObjectName(u"spikeMode%1"_s.arg(mode));
        // The dark palette draws a checked button almost like an unchecked one.
        segment->setStyleSheet(kSegmentStyle);
        // The id is the index into kSpikeModes, which the handler stores as the mode and sync()
        // uses to find the segment again.
        m_modes->addButton(segment, mode);
        toggle->addWidget(segment, 1);
    }
    connect(m_modes, &QButtonGroup::idClicked, this, [this](int mode) {
        ErrorHooks::runGuarded([&] {
            // The click has already moved the check to another segment, so sync() puts it back on
            // the state's mode. Segments are disabled during a run, but only from the first sync()
            // after its start.
            if (m_state.spikeRunning)
                return sync(); // taps do nothing while a run is on
            m_state.spikeMode = mode;
            m_state.requestUpdate();
        });
    });
    layout->addLayout(toggle);

    m_deck = new QWidget(column);
    new QVBoxLayout(m_deck);
    layout->addWidget(m_deck);

    m_coldRow = new QWidget(column);
    auto *coldLayout = new QHBoxLayout(m_coldRow);
    coldLayout->setContentsMargins(0, 0, 0, 0);
    coldLayout->addWidget(plainTextLine(u"8 Asymmetric Cold Files (2x8B + 4x10B + 2x20B):"_s, u"color: #e6edf3;"_s, m_coldRow));
    m_coldChoice = new QComboBox(m_coldRow);
    m_coldChoice->setObjectName(u"coldProfile"_s);
    for (const ColdProfileChoice &choice : kColdProfiles)
        m_coldChoice->addItem(QString::fromUtf16(choice.itemText), choice.value);
    // activated() comes only from the user's choice, not from setCurrentIndex(), so sync() can set
    // the box without asking for another update.
    connect(m_coldChoice, &QComboBox::activated, this, [this](int index) {
        ErrorHooks::runGuarded([&] {
            const QVariant value = m_coldChoice->itemData(index);
            // An entry without data falls back to the default profile.
            m_state.bioColdProfile = value.isValid() ? value.toInt() : kDefaultColdProfile;
            m_state.requestUpdate();
        });
    });
    coldLayout->addWidget(m_coldChoice);
    coldLayout->addStretch(1);
    layout->addWidget(m_coldRow);

    m_run = new QPushButton(column);
    m_run->setObjectName(u"runSpike"_s);
    m_run->setMinimumHeight(40);
    connect(m_run, &QPushButton::clicked, this,
            [this] { ErrorHooks::runGuarded([&] { SpikeTab::executeSpike(m_state); }); });
    layout->addWidget(m_run);
    m_busy = new QProgressBar(column);
    // An empty range makes this a busy indicator with no value.
    m_busy->setRange(0, 0);
    m_busy->setMaximumHeight(6);
    m_busy->setTextVisible(false);
    layout->addWidget(m_busy);

    m_error = plainTextLine({}, u"background: #5c1a1a; color: #ffd7d5; border: 1px solid #f85149; border-radius: 6px; "
                          u"padding: 8px;"_s, column);
    m_error->setObjectName(u"spikeError"_s);
    layout->addWidget(m_error);

    m_grid = new QWidget(column);
    m_grid->setObjectName(u"spikeGrid"_s);
    auto *grid = new QGridLayout(m_grid);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(kCardGap);
    layout->addWidget(m_grid);

    m_copy = new QPushButton(QString::fromUtf16(kCopyReportLabel), column);
    m_copy->setObjectName(u"copyReport"_s);
    connect(m_copy, &QPushButton::clicked, this, [this] {
        ErrorHooks::runGuarded([&] {
            // The result is tested again at the click, because the button's visibility only tells
            // what the last sync() saw.
            if (m_state.bioResult)
                SpikeTab::copyBio96bReport(m_state, *m_state.bioResult);
        });
    });
    layout->addWidget(m_copy);
    layout->addStretch(1);
}

void SpikesTab::sync()
{
    const int mode = modeIndex(m_state.spikeMode);
    const bool running = m_state.spikeRunning;
    // The group is exclusive, so checking this segment unchecks the previous one.
    if (QAbstractButton *segment = m_modes->button(mode))
        segment->setChecked(true);
    for (QAbstractButton *segment : m_modes->buttons())
        segment->setEnabled(!running);
    // The presets arrive with the shell's start, after the first sync.
    const qsizetype presetCount = m_state.bioGlyphs8.size() + m_state.presets.size();
    // rebuildDeck() records the mode itself and the count is recorded here; with both stored the
    // next sync() leaves the deck alone.
    if (m_deckMode != mode || m_deckPresets != presetCount)
    {
        m_deckPresets = presetCount;
        rebuildDeck();
    }

    m_coldRow->setVisible(mode == 0);
    m_coldChoice->setEnabled(!running);
    // A profile with no entry gives -1, which leaves the box with nothing selected.
    const int cold = m_coldChoice->findData(int(m_state.bioColdProfile));
    m_coldChoice->setCurrentIndex(cold);
    m_run->setEnabled(!running);
    // During a run the label is blank and the busy bar below the button stands in for it.
    setButtonText(m_run, running ? QString() : QString::fromUtf16(kSpikeModes[mode].runLabel));
    m_busy->setVisible(running);
    m_error->setVisible(m_state.spikeError.has_value());
    m_error->setText(m_state.spikeError.value_or(QString()));
    rebuildGrid();
    m_copy->setVisible(mode == 0 && m_state.bioResult);
}

// width() already has the new value here, so the grid can change its columns without waiting for a
// sync().
void SpikesTab::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    rebuildGrid();
}

void SpikesTab::rebuildDeck()
{
    m_deckMode = modeIndex(m_state.spikeMode);
    QLayout *layout = m_deck->layout();
    while (QLayoutItem *item = layout->takeAt(0))
    {
        delete item->widget();
        delete item;
    }
    const QString heading = u"color: #e6edf3; font-weight: bold;"_s;
    // Gives every leg the same grey, whatever its index, in the form glyphRow() expects.
    const auto plain = [](int) { return u"#8b949e"_s; };
    switch (m_deckMode)
    {
    case 0:
        layout->addWidget(plainTextLine(u"Asymmetric Biomimetic 96B Cascade: 2x8B (16B) + 4x10B (40B) + 2x20B (40B)"_s,
                                   heading, m_deck));
        layout->addWidget(plainTextLine(u"Matches SM8850 (2 Prime + 6 Perf): 2x8B Spinal Reflex -> 4x10B Steno Burst -> "
                                   u"Uncontested 8-FD QD=8 20B Prefrontal Voice!"_s,
                                   u"color: #8b949e;"_s, m_deck));
        // An empty glyph list only makes a row without squares, so this needs no test for presets,
        // unlike the first() calls below.
        layout->addWidget(glyphRow(m_state.bioGlyphs8, m_state.bioLegNames, 62, bioLegColour, m_deck));
        break;
    case 1:
        layout->addWidget(
            plainTextLine(u"Symmetric 8 x 10B (80B) Simultaneous QD=8 vs QD=4 Hypothesis"_s, heading, m_deck));
        layout->addWidget(glyphRow(m_state.octaGlyphs8, m_state.octaLegNames, 60, plain, m_deck));
        break;
    case 2:
        // first() must not be called on an empty list; without presets the deck stays empty.
        if (!m_state.quadPresets.isEmpty())
        {
            const QuadCouncilPreset &quad = m_state.quadPresets.first();
            layout->addWidget(plainTextLine(quad.name, heading, m_deck));
            layout->addWidget(glyphRow(quad.glyphs, quad.legNames, 72, plain, m_deck));
        }
        break;
    default:
        if (!m_state.presets.isEmpty())
        {
            const MosaiqPreset &pair = m_state.presets.first();
            layout->addWidget(glyphRow({pair.firstGlyph, pair.secondGlyph}, {}, 84, plain, m_deck));
        }
        break;
    }
}

void SpikesTab::rebuildGrid()
{
    const int mode = modeIndex(m_state.spikeMode);
    QList<MetricCard> cards;
    // The result's address serves only to recognise it and is never read through, so one untyped
    // pointer can stand for all four result types. It stays null when the mode has no result.
    const void *record = nullptr;
    switch (mode)
    {
    case 0:
        if ((record = m_state.bioResult.get()))
            cards = biomimetic96bCards(*m_state.bioResult);
        break;
    case 1:
        if ((record = m_state.octaResult.get()))
            cards = octaTelemetryCards(*m_state.octaResult);
        break;
    case 2:
        if ((record = m_state.quadResult.get()))
            cards = quadTelemetryCards(*m_state.quadResult);
        break;
    default:
        if ((record = m_state.dualResult.get()))
            cards = dualTelemetryCards(*m_state.dualResult);
        break;
    }
    // The column's width: the tab's, less its margins, at most the column's cap.
    const int available = std::min(width() - 2 * kSideMargins, kColumnMaxWidth);
    // A tab 580 wide leaves 540 after the margins and gets one column; at 581 it gets two.
    const int columns = available > kPairedAboveWidth ? 2 : 1;
    // The same address counts as the same result, so a new result must come as a new object; one
    // edited in place would keep its old cards. Switching between two modes without results
    // compares null with null and leaves the grid empty.
    if (record == m_gridRecord && columns == m_gridColumns)
        return;
    m_gridRecord = record;
    m_gridColumns = columns;
    // The cast holds because the constructor gave m_grid a QGridLayout; a different layout there
    // would break it.
    auto *grid = static_cast<QGridLayout *>(m_grid->layout());
    // The layout gives up the item but not its widget, so each old card is deleted as well.
    while (QLayoutItem *item = grid->takeAt(0))
    {
        delete item->widget();
        delete item;
    }
    // Fills row by row: with two columns the third card, i = 2, goes to row 1, column 0; with one
    // column it goes to row 2.
    for (int i = 0; i < cards.size(); ++i)
        grid->addWidget(metricCard(cards[i], m_grid), i / columns, i % columns);
    // Hidden when there are no cards, so an empty grid takes no room between the error line and
    // the copy button.
    m_grid->setVisible(!cards.isEmpty());
}
