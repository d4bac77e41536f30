/*
 * Builds the card's widgets in the constructor, then keeps them in step with a shell state it
 * holds by reference. Clicks go the other way: a handler changes the state or calls one of its
 * methods, and the widgets follow at the next sync(). That pass runs from the header down to the
 * hub and skips filling the parts it hides. The height of the hub list is settled apart from this,
 * from its content, the room granted by the owner and the row that must stay whole, so it is
 * worked out again after a row sync, a change of room or a resize.
 */
#include "shell/views/hub/modelhubcard.h"

#include <algorithm>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

#include "common/errorhooks.h"
#include "common/fixedpoint.h"
#include "hub/hubcatalogue.h"
#include "shell/glyphs/glyphsquare.h"
#include "shell/report/livechatreport.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/views/buttontext.h"
#include "shell/views/hub/hubcardtexts.h"
#include "shell/views/hub/hubrowcolumn.h"
#include "shell/views/hub/minigauge.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    constexpr int kPersonaGlyphSide = 34;
    constexpr int kAnalysisGlyphSide = 22;
    constexpr int kAnalysisGlyphs = 8;
    constexpr int kGaugeColumns = 3;
    constexpr int kHubListMaxHeight = 265;
    // The length of this list decides how many gauges are built: six accents in three columns make
    // two rows. sync() hides gauges that have no text and drops texts beyond the sixth.
    const QList<QColor> kGaugeAccents = {QColor(0x3f, 0xb9, 0x50), QColor(0x2e, 0xc7, 0xfa), QColor(0xf0, 0xb4, 0x29),
                                         QColor(0xff, 0x8c, 0x24), QColor(0xb5, 0x66, 0xff), QColor(0xec, 0xf4, 0xff)};

    void setTextIfChanged(QLabel *label, const QString &text)
    {
        if (label->text() != text)
            label->setText(text);
    }

    // Shortens the text to the label's width at the time of the call and keeps the full text in
    // the tooltip. The floor of 120 matches the labels' minimum width, so a label not yet laid out
    // narrower than that still gets a usable cut.
    void setElided(QLabel *label, const QString &text)
    {
        const int width = std::max(120, label->width());
        setTextIfChanged(label, label->fontMetrics().elidedText(text, Qt::ElideRight, width));
        if (label->toolTip() != text)
            label->setToolTip(text);
    }

    // Without a value for checked, the check mark is left alone, as plain push buttons need. With
    // one, it overrides the toggle Qt made on the click itself; setChecked() does not emit
    // clicked, so the handler is not run again.
    void setButton(QPushButton *button, const QString &text, bool enabled, std::optional<bool> checked = {})
    {
        setButtonText(button, text);
        button->setEnabled(enabled);
        if (checked)
            button->setChecked(*checked);
    }
}

ModelHubCard::ModelHubCard(CorvaneMainShellState &state, QWidget *parent)
    : QFrame(parent)
    , m_state(state)
{
    setObjectName(u"modelHubCard"_s);
    setStyleSheet(u"#modelHubCard { background: #0d1624; border: 1px solid #1f3a63; border-radius: 10px; }"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->addWidget(buildHeader());

    m_gauges = new QWidget(this);
    auto *grid = new QGridLayout(m_gauges);
    grid->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < kGaugeAccents.size(); ++i)
    {
        auto *gauge = new MiniGauge(kGaugeAccents[i], m_gauges);
        // Filled row by row: gauge 4 lands in row 4 / 3 = 1, column 4 % 3 = 1.
        grid->addWidget(gauge, i / kGaugeColumns, i % kGaugeColumns);
        m_gaugeWidgets.append(gauge);
    }
    layout->addWidget(m_gauges);

    m_analysis = new QWidget(this);
    m_analysis->setObjectName(u"analysisStrip"_s);
    auto *strip = new QHBoxLayout(m_analysis);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(3);
    for (int i = 0; i < kAnalysisGlyphs; ++i)
    {
        auto *glyph = new GlyphSquare(kAnalysisGlyphSide, 0, m_analysis);
        glyph->setObjectName(u"analysisGlyph-%1"_s.arg(i));
        strip->addWidget(glyph);
        m_analysisGlyphs.append(glyph);
    }
    m_scanLine = new QLabel(m_analysis);
    m_scanLine->setObjectName(u"scanLine"_s);
    m_scanLine->setTextFormat(Qt::PlainText);
    m_scanLine->setFont(QFont(u"monospace"_s));
    // Its own colour: the card's dark blue would leave the default text unread.
    m_scanLine->setStyleSheet(u"color: #9ecbff;"_s);
    // A narrow card wraps the line beside the glyphs rather than cutting it.
    m_scanLine->setWordWrap(true);
    strip->addWidget(m_scanLine, 1);
    layout->addWidget(m_analysis);

    layout->addWidget(buildChips());
    layout->addWidget(buildHub());
}

// The button handlers of this card pass through here to the shared error hooks. Wrap a new one the
// same way, since Qt does not support exceptions leaving a slot.
void ModelHubCard::runGuarded(const std::function<void()> &action)
{
    ErrorHooks::runGuarded([&] { action(); });
}

QWidget *ModelHubCard::buildHeader()
{
    auto *header = new QWidget(this);
    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    m_personaGlyph = new GlyphSquare(kPersonaGlyphSide, 0, header);
    m_personaGlyph->setObjectName(u"personaGlyph"_s);
    auto *texts = new QVBoxLayout;
    m_title = new QLabel(header);
    // The name the end-to-end driver and tests look for.
    m_title->setObjectName(u"loadedModelLine"_s);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setStyleSheet(u"font-weight: bold; color: #e6edf3;"_s);
    m_title->setMinimumWidth(120);
    m_subtitle = new QLabel(header);
    m_subtitle->setObjectName(u"hubSubtitle"_s);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setMinimumWidth(120);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    m_hubButton = new QPushButton(header);
    m_hubButton->setObjectName(u"hubButton"_s);
    connect(m_hubButton, &QPushButton::clicked, this, [this] {
        runGuarded([this] {
            m_state.hubExpanded = !m_state.hubExpanded;
            m_state.requestUpdate();
        });
    });
    layout->addWidget(m_personaGlyph, 0, Qt::AlignTop);
    layout->addLayout(texts, 1);
    layout->addWidget(m_hubButton, 0, Qt::AlignTop);
    return header;
}

// Needs m_chipRow with its layout already set. The name is also the key under which syncChips()
// finds the chip, so both places must spell it alike: m_chips[] on an unknown name would insert a
// null pointer, which setButton() would then use. The chip has no text until that sync.
QPushButton *ModelHubCard::addChip(const QString &objectName, bool checkable, std::function<void()> action)
{
    auto *chip = new QPushButton(m_chipRow);
    chip->setObjectName(objectName);
    chip->setCheckable(checkable);
    // The state decides whether a toggle chip shows selected; the next sync sets it.
    connect(chip, &QPushButton::clicked, this, [this, action = std::move(action)] { runGuarded(action); });
    m_chipRow->layout()->addWidget(chip);
    m_chips.insert(objectName, chip);
    return chip;
}

QWidget *ModelHubCard::buildChips()
{
    m_chipScroll = new QScrollArea(this);
    m_chipScroll->setObjectName(u"chipRow"_s);
    // When the chips need less than the viewport, the row is widened to it and the stretches take
    // up the rest; when they need more, the row keeps its minimum width and scrolls sideways.
    m_chipScroll->setWidgetResizable(true);
    m_chipScroll->setFrameShape(QFrame::NoFrame);
    m_chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chipRow = new QWidget(m_chipScroll);
    auto *row = new QHBoxLayout(m_chipRow);
    row->setContentsMargins(0, 0, 0, 0);
    CorvaneMainShellState &s = m_state;
    // Makes a handler that inverts one bool of the state, named by a member pointer. The captured
    // reference is to the state object, not to anything local, so the handler outlives
    // buildChips(); the state must outlive the card.
    const auto flip = [&s](bool CorvaneMainShellState::*field) {
        return [&s, field] {
            s.*field = !(s.*field);
            s.requestUpdate();
        };
    };
    addChip(u"chipFlightDeck"_s, true, flip(&CorvaneMainShellState::flightDeckAutoRoute));
    addChip(u"chipDeckLink"_s, false, [&s] { s.setTabIndex(1); });
    addChip(u"chipAutoRouter"_s, true, flip(&CorvaneMainShellState::autoRoute));
    addChip(u"chipVoice"_s, true, [&s] {
        s.voiceOn = !s.voiceOn;
        s.requestUpdate();
        // Tested after the flip, so speech is stopped only when the click turned voice off.
        if (!s.voiceOn)
            s.stopSpeech();
    });
    addChip(u"chipOutputMode"_s, true, flip(&CorvaneMainShellState::streamTokens));
    // Persona chips go here, one per persona, once the presets are known.
    row->addStretch(0);
    addChip(u"chipIoMode"_s, false, [&s] {
        // Cycles 0, 1, 2 and back to 0.
        s.odirectMode = (s.odirectMode + 1) % 3;
        s.requestUpdate();
    });
    addChip(u"chipProxy"_s, false, [&s] { s.unmountProxy(); });
    addChip(u"chipReport"_s, false, [&s] { copyLiveChatReport(s); });
    addChip(u"chipCache"_s, false, [&s] { s.worker().flushCache(); });
    addChip(u"chipClear"_s, false, [&s] { s.clearChat(); });
    row->addStretch(1);
    // Handed over last, with its layout and chips in place; the scroll area then owns the row.
    m_chipScroll->setWidget(m_chipRow);
    return m_chipScroll;
}

QWidget *ModelHubCard::buildHub()
{
    m_hub = new QWidget(this);
    auto *layout = new QVBoxLayout(m_hub);
    layout->setContentsMargins(0, 4, 0, 0);
    auto *divider = new QFrame(m_hub);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);

    // Made before the row column, which takes it in its constructor; it is not added to this
    // layout.
    m_showAll = new QPushButton(m_hub);
    m_showAll->setObjectName(u"hubShowAllToggle"_s);
    connect(m_showAll, &QPushButton::clicked, this, [this] {
        runGuarded([this] {
            m_state.hubShowAll = !m_state.hubShowAll;
            m_state.requestUpdate();
        });
    });
    m_hubRows = new HubRowColumn(m_state, m_showAll, m_hub);
    m_hubRows->setObjectName(u"hubList"_s);
    // A scroll area asks for little height of its own: fitHubList() gives it
    // the height of its rows.
    m_hubRows->setFrameShape(QFrame::NoFrame);
    layout->addWidget(m_hubRows);

    auto *pathRow = new QHBoxLayout;
    m_loadPath = new QLineEdit(m_hub);
    m_loadPath->setObjectName(u"loadPathInput"_s);
    m_loadPath->setPlaceholderText(u"Or enter custom local .gguf path on UFS..."_s);
    m_loadButton = new QPushButton(u"LOAD PATH"_s, m_hub);
    m_loadButton->setObjectName(u"loadPathButton"_s);
    // The field and the state's text stay the same both ways.
    connect(m_loadPath, &QLineEdit::textEdited, this, [this](const QString &text) {
        // setPlainText() fires contentsChanged, which leads back into the handler below; the field
        // already holds the same text by then, so the round ends there.
        if (m_state.loadPathInput)
            m_state.loadPathInput->setPlainText(text);
    });
    if (m_state.loadPathInput)
        connect(m_state.loadPathInput, &QTextDocument::contentsChanged, this, [this] {
            const QString text = m_state.loadPathInput->toPlainText();
            // Without this test each keystroke would come back as a setText() and send the cursor
            // to the end. setText() does not emit textEdited, so a change from the state's side
            // does not echo either.
            if (m_loadPath->text() != text)
                m_loadPath->setText(text);
        });
    const auto load = [this] { runGuarded([this] { m_state.activateModelPath(m_loadPath->text()); }); };
    connect(m_loadButton, &QPushButton::clicked, this, load);
    connect(m_loadPath, &QLineEdit::returnPressed, this, load);
    pathRow->addWidget(m_loadPath, 1);
    pathRow->addWidget(m_loadButton);
    layout->addLayout(pathRow);
    return m_hub;
}

// Can be called as often as the state changes: it reads the state afresh and compares before most
// of the costlier setters.
void ModelHubCard::sync()
{
    const CorvaneMainShellState &state = m_state;
    const bool modelLoaded = state.loadedModel.has_value();

    // An index outside the list leaves the glyph as it was.
    if (state.personaIndex >= 0 && state.personaIndex < state.personas.size())
        m_personaGlyph->setWord(state.personas.at(state.personaIndex).glyph);
    setElided(m_title, HubCardTexts::title(state));
    setElided(m_subtitle, HubCardTexts::subtitle(state));
    const QString subtitleColour = modelLoaded ? u"color: #3fb950;"_s : u"color: #8b949e;"_s;
    // A new style sheet makes Qt restyle the label, so it is set only when the colour really
    // changes, as on loading or unloading a model.
    if (m_subtitle->styleSheet() != subtitleColour)
        m_subtitle->setStyleSheet(subtitleColour);
    setButtonText(m_hubButton, state.hubExpanded ? u"HIDE HUB"_s : u"MODELS"_s);
    m_hubButton->setIcon(style()->standardIcon(state.hubExpanded ? QStyle::SP_TitleBarShadeButton
                                                                 : QStyle::SP_ArrowDown));

    m_gauges->setVisible(modelLoaded);
    if (modelLoaded)
    {
        const QList<HubCardTexts::Gauge> gauges = HubCardTexts::gauges(state);
        for (int i = 0; i < m_gaugeWidgets.size(); ++i)
        {
            // With four texts, for example, gauges 4 and 5 are hidden, and the second test keeps
            // the list from being read past its end.
            m_gaugeWidgets[i]->setVisible(i < gauges.size());
            if (i < gauges.size())
                m_gaugeWidgets[i]->setTexts(gauges[i].value, gauges[i].label);
        }
    }

    m_analysis->setVisible(modelLoaded && state.stage12.has_value());
    if (modelLoaded && state.stage12)
    {
        const QList<GlyphWord> &scanned = state.stage12->glyphs8;
        // A short scan is filled up from bioGlyphs8: with five scanned words, glyphs 5 to 7 come
        // from there. value() gives a default word where that list has no entry either, while at()
        // needs the bounds check before it.
        for (int i = 0; i < kAnalysisGlyphs; ++i)
            m_analysisGlyphs[i]->setWord(i < scanned.size() ? scanned.at(i) : state.bioGlyphs8.value(i));
        setTextIfChanged(m_scanLine, HubCardTexts::scanLine(state));
    }

    m_chipScroll->setVisible(modelLoaded);
    if (modelLoaded)
        syncChips();

    m_hub->setVisible(state.hubExpanded);
    // The rows are not refreshed while the hub is folded; unfolding asks for an update, and that
    // sync brings them up to date.
    if (state.hubExpanded)
        syncHubRows();
    m_loadButton->setEnabled(!state.modelLoading);
}

void ModelHubCard::syncChips()
{
    const CorvaneMainShellState &s = m_state;
    // Chips that are tied to a running reply are disabled while one is generated. The deck link,
    // voice and report chips stay usable throughout.
    const bool idle = !s.generating;
    setButton(m_chips[u"chipFlightDeck"_s],
              s.flightDeckAutoRoute ? u"\U0001F6EB FLIGHT DECK: AUTO-ROUTE (%1 CARTRIDGES)"_s.arg(
                                          s.visibleHubModels().size())
                                    : u"\U0001F3AF PINNED CARTRIDGE MODE"_s,
              idle, s.flightDeckAutoRoute);
    setButton(m_chips[u"chipDeckLink"_s], u"\u2699 FLIGHT DECK & CARTRIDGES"_s, true);
    setButton(m_chips[u"chipAutoRouter"_s],
              s.autoRoute ? u"\u26A1 AUTO-ROUTER: "_s + routeGearLabel(s.routeGear) : u"MANUAL 1-CH"_s, idle,
              s.autoRoute);
    setButton(m_chips[u"chipVoice"_s], s.voiceOn ? u"\U0001F50A VOICE: ON"_s : u"\U0001F507 VOICE: OFF"_s, true,
              s.voiceOn);
    // Checked means burst, the inverse of the flag: streamTokens true shows the chip unchecked.
    setButton(m_chips[u"chipOutputMode"_s], s.streamTokens ? u"STREAM: 1-BY-1"_s : u"PARALLEL BURST"_s, idle,
              !s.streamTokens);

    // One chip per persona, after the output-mode chip; made when the list grows.
    auto *row = static_cast<QHBoxLayout *>(m_chipRow->layout());
    // The list only grows. When there are fewer personas than chips, the loop below hides the
    // surplus, and a later growth reuses it before making more.
    while (m_personaChips.size() < s.personas.size())
    {
        // The chip is bound to a position, not to a persona: the handler keeps this index, and the
        // name shown is read again at each sync.
        const int index = int(m_personaChips.size());
        auto *chip = new QPushButton(m_chipRow);
        chip->setObjectName(u"chipPersona-%1"_s.arg(index));
        chip->setCheckable(true);
        connect(chip, &QPushButton::clicked, this, [this, index] {
            runGuarded([this, index] {
                m_state.personaIndex = index;
                m_state.requestUpdate();
            });
        });
        // Counted from the output-mode chip, so the order holds: with that chip at place 4,
        // persona 0 goes to 5 and persona 1 to 6, pushing the stretch and later chips to the
        // right.
        row->insertWidget(row->indexOf(m_chips[u"chipOutputMode"_s]) + 1 + index, chip);
        m_personaChips.append(chip);
    }
    for (int i = 0; i < m_personaChips.size(); ++i)
    {
        m_personaChips[i]->setVisible(i < s.personas.size());
        // Clicking the selected persona unchecks its chip in Qt; comparing with personaIndex here
        // checks it again.
        if (i < s.personas.size())
            setButton(m_personaChips[i], s.personas.at(i).name, idle, s.personaIndex == i);
    }

    setButton(m_chips[u"chipIoMode"_s], HubCardTexts::ioModeLabel(s.odirectMode), idle && !s.modelLoading);
    QPushButton *proxy = m_chips[u"chipProxy"_s];
    // The label below reads the proxy's size, so it is built only when there is one; otherwise the
    // hidden chip keeps its old text.
    proxy->setVisible(s.loadedProxy.has_value());
    if (s.loadedProxy)
        setButton(proxy, u"Proxy: "_s + formatFixed(s.loadedProxy->paramsBillions, 1) + u"B (Unmount)"_s, idle);
    setButton(m_chips[u"chipReport"_s], u"Copy Report"_s, true);
    setButton(m_chips[u"chipCache"_s], u"\U0001F9F9 Dump Cache"_s, idle);
    setButton(m_chips[u"chipClear"_s], u"Clear Chat"_s, idle);
}

void ModelHubCard::syncHubRows()
{
    const HubModelList visible = m_state.visibleHubModels();
    const qsizetype catalogueSize = kVerifiedHubModels().entries().size();
    // With 40 entries in the catalogue and 12 visible, 28 are hidden. When all are shown the count
    // is set to 0, which is why setRows() below is given hubShowAll as well as the count.
    const qsizetype hidden = m_state.hubShowAll ? 0 : catalogueSize - visible.size();
    setButtonText(m_showAll, HubCardTexts::showAllLabel(m_state.hubShowAll, hidden));
    m_showAll->setIcon(style()->standardIcon(m_state.hubShowAll ? QStyle::SP_DialogCloseButton
                                                                : QStyle::SP_FileDialogListView));
    // Rows are kept per identifier: a row under the pointer stays the same
    // widget while the list and its figures change.
    m_hubRows->setRows(visible, hidden > 0 || m_state.hubShowAll);
    // Has to follow setRows(), since the height is taken from the new rows.
    fitHubList();
}

void ModelHubCard::setHubListRoom(int pixels)
{
    if (m_hubListRoom == pixels)
        return;
    // Kept even while the hub is folded: fitHubList() returns early then, and the sync that
    // unfolds it applies the stored value.
    m_hubListRoom = pixels;
    fitHubList();
}

// isVisibleTo() asks whether the hub would show if the card did, so the answer also holds while
// the card itself is on a hidden tab. The maximum height is the one fitHubList() fixed.
int ModelHubCard::hubListHeight() const
{
    return m_hub->isVisibleTo(this) ? m_hubRows->maximumHeight() : 0;
}

void ModelHubCard::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // Wrapped descriptions take more lines at a narrower width.
    fitHubList();
}

// Fixes the list's height between the row that must stay whole and the height it wants. With 400
// pixels of content, wanted is 265; if the kept row takes 90, a room of 150 gives 150, a room of
// 40 gives 90 and a room of 1000 gives 265.
void ModelHubCard::fitHubList()
{
    if (!m_state.hubExpanded)
        return;
    const int wanted = std::min(m_hubRows->contentHeight(), kHubListMaxHeight);
    // The row a user acts on is shown whole: the one downloading (its
    // progress line and PAUSE), else the first.
    int kept = 0;
    if (m_hubRows->rowCount() > 0)
    {
        // The index is -1 when nothing is downloading or the entry is not among the rows, and the
        // first row is then the one kept.
        const qsizetype downloading = m_state.downloadingId ? m_hubRows->rowIndex(*m_state.downloadingId) : -1;
        kept = m_hubRows->itemHeight(downloading >= 0 ? downloading : 0);
    }
    // std::clamp needs its lower bound not above the upper. A kept row of 300 against a wanted 265
    // would break that, hence the inner min.
    const int height = std::clamp(m_hubListRoom, std::min(kept, wanted), wanted);
    // setFixedHeight() sets both limits, so both are compared. The test also ends the circle in
    // which a new height resizes the card and resizeEvent() calls back here.
    if (m_hubRows->minimumHeight() != height || m_hubRows->maximumHeight() != height)
        m_hubRows->setFixedHeight(height);
}
