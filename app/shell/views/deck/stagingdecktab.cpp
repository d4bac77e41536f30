/*
 * Builds the staging deck page, a scrolling column of cards, and keeps it in step with the shell
 * state. The constructor makes the widgets once, from top to bottom, and the build functions also
 * set the members that sync() later writes to. Taps run state calls or DeckActions inside
 * ErrorHooks::runGuarded; what they change becomes visible here through sync(). While the page is
 * hidden, sync() just records that it is due, and the next showEvent() carries it out. The gate,
 * the catalogue rows and the ring card are synced from here too.
 */
#include "shell/views/deck/stagingdecktab.h"

#include <functional>
#include <utility>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/errorhooks.h"
#include "shell/views/buttontext.h"
#include "shell/stagingdeck/deckactions.h"
#include "shell/stagingdeck/deckfigures.h"
#include "shell/stagingdeck/decktexts.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/views/deck/capacitygatecard.h"
#include "shell/views/deck/deckwidgets.h"
#include "shell/views/deck/modelrowcolumn.h"
#include "shell/views/deck/poolcard.h"
#include "shell/views/hub/minigauge.h"
#include "shell/views/hub/recommendedcatalogrow.h"
#include "shell/views/ringcard.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    constexpr int kColumnMaxWidth = 1020;
    constexpr int kGaugeColumns = 3;
    // Beyond this the catalogue scrolls inside its card.
    constexpr int kCatalogueMaxHeight = 560;
    // The length of this list decides how many gauges are built, and so the most figures that
    // sync() can show.
    const QList<QColor> kGaugeAccents = {QColor(0x3f, 0xb9, 0x50), QColor(0x2e, 0xc7, 0xfa), QColor(0xb5, 0x66, 0xff),
                                         QColor(0xf0, 0xb4, 0x29), QColor(0xff, 0x8c, 0x24), QColor(0xec, 0xf4, 0xff)};
    const QColor kLauncherAccent(0x58, 0xa6, 0xff);
    const QString kTitleStyle = u"color: #58a6ff; font-weight: bold;"_s;

    QString text(const char16_t *fixed)
    {
        return QString::fromUtf16(fixed);
    }

    // One launcher tile: icon and label in the accent colour on a faint tint
    // of it, framed. Tiles are always enabled; a tap runs the action.
    QToolButton *envLaunchButton(const QColor &accent, const QIcon &icon, const QString &label,
                                 std::function<void()> action, QWidget *parent)
    {
        auto *tile = new QToolButton(parent);
        tile->setIcon(icon);
        setButtonText(tile, label);
        tile->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // The tint is the accent at alpha 30 of 255: #58a6ff becomes #1e58a6ff behind text and
        // border in the full colour.
        QColor tint = accent;
        tint.setAlpha(30);
        tile->setStyleSheet(u"QToolButton { background: %1; color: %2; border: 1px solid %2; border-radius: 8px;"
                            u" padding: 8px; font-weight: bold; }"_s.arg(tint.name(QColor::HexArgb), accent.name()));
        // The action is moved into the slot and lives as long as the connection, which ends with
        // the tile.
        QObject::connect(tile, &QToolButton::clicked, tile,
                         [action = std::move(action)] { ErrorHooks::runGuarded([&] { action(); }); });
        return tile;
    }
}

StagingDeckTab::StagingDeckTab(CorvaneMainShellState &state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(u"stagingDeckTab"_s);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(u"stagingDeckScroll"_s);
    // The holder follows the viewport's width, so the cards' texts wrap to the window.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *holder = new QWidget(scroll);
    auto *centre = new QHBoxLayout(holder);
    auto *column = new QWidget(holder);
    // A layout centres a widget that may not fill its cell. In a holder 1400 pixels wide, the
    // column stays at 1020 with about 190 free on each side.
    column->setMaximumWidth(kColumnMaxWidth);
    centre->addWidget(column);
    scroll->setWidget(holder);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto *layout = new QVBoxLayout(column);
    layout->setSpacing(12);
    layout->addWidget(buildRigCard(column));
    m_gate = new CapacityGateCard(m_state, column);
    layout->addWidget(m_gate);
    layout->addWidget(buildCatalogueCard(column));
    layout->addWidget(buildLauncherCard(column));
    layout->addWidget(new PoolCard(m_state, column));
    m_ring = new RingCard(m_state, column);
    layout->addWidget(m_ring);
    // Takes the spare height when the cards are shorter than the viewport, so they stay at the top
    // instead of being stretched.
    layout->addStretch(1);
}

QWidget *StagingDeckTab::buildRigCard(QWidget *parent)
{
    QFrame *card = DeckWidgets::card(u"rigCard"_s, QColor(0x2e, 0xc7, 0xfa), parent);
    auto *layout = new QVBoxLayout(card);
    auto *head = new QHBoxLayout;
    head->addWidget(DeckWidgets::label(text(DeckText::stage1Title), kTitleStyle, card), 1);
    // Under the buttons, across the card: a long result (the memory
    // reclaim's) wraps onto more lines there and the card grows with it.
    m_status = DeckWidgets::label({}, u"color: #c9d1d9;"_s, card);
    m_status->setObjectName(u"stagingStatus"_s);
    auto *purge = new QPushButton(style()->standardIcon(QStyle::SP_TrashIcon), text(DeckText::purge), card);
    purge->setObjectName(u"purgeButton"_s);
    connect(purge, &QPushButton::clicked, this, [this] {
        ErrorHooks::runGuarded([&] { m_state.launchHostEnv(QString::fromLatin1(DeckText::reclaimTarget)); });
    });
    m_scanSpinner = new QProgressBar(card);
    m_scanSpinner->setObjectName(u"scanSpinner"_s);
    // An empty range of 0 to 0 puts the bar into its busy display, since a scan reports no
    // progress here. sync() shows it only while the scan runs.
    m_scanSpinner->setRange(0, 0);
    m_scanSpinner->setTextVisible(false);
    m_scanSpinner->setMaximumSize(40, 6);
    m_scan = new QPushButton(card);
    m_scan->setObjectName(u"scanButton"_s);
    connect(m_scan, &QPushButton::clicked, this,
            [this] { ErrorHooks::runGuarded([&] { m_state.runRigHardwareScan(); }); });
    head->addWidget(purge);
    head->addWidget(m_scanSpinner);
    head->addWidget(m_scan);
    layout->addLayout(head);
    layout->addWidget(m_status);

    auto *grid = new QGridLayout;
    // Fills the grid three to a row: gauge 4 goes to row 4 / 3 = 1, column 4 % 3 = 1. m_gauges
    // keeps this order, because sync() matches gauges and figures by index. The gauges have no
    // texts until then.
    for (int i = 0; i < kGaugeAccents.size(); ++i)
    {
        auto *gauge = new MiniGauge(kGaugeAccents[i], card);
        gauge->setObjectName(u"rigGauge-%1"_s.arg(i));
        grid->addWidget(gauge, i / kGaugeColumns, i % kGaugeColumns);
        m_gauges.append(gauge);
    }
    layout->addLayout(grid);
    return card;
}

QWidget *StagingDeckTab::buildCatalogueCard(QWidget *parent)
{
    QFrame *card = DeckWidgets::card(u"catalogueCard"_s, QColor(0x3f, 0xb9, 0x50), parent);
    auto *layout = new QVBoxLayout(card);
    auto *head = new QHBoxLayout;
    head->addWidget(DeckWidgets::label(text(DeckText::stage3Title), u"color: #3fb950; font-weight: bold;"_s, card), 1);
    auto *import = new QPushButton(text(DeckText::importLocal), card);
    import->setObjectName(u"catalogueImportButton"_s);
    connect(import, &QPushButton::clicked, this,
            [this] { ErrorHooks::runGuarded([&] { m_state.importByomLocalGguf(); }); });
    head->addWidget(import);
    layout->addLayout(head);
    layout->addWidget(DeckWidgets::label(text(DeckText::stage3Line), u"color: #8b949e;"_s, card));
    // The cast in the sync callback relies on the make callback producing nothing but
    // RecommendedCatalogRow; change both together.
    m_catalogue = new ModelRowColumn(
        [this](const HubModelSpec &spec, QWidget *rowParent) { return new RecommendedCatalogRow(m_state, spec, rowParent); },
        [](QWidget *row) { static_cast<RecommendedCatalogRow *>(row)->sync(); }, kCatalogueMaxHeight, card);
    m_catalogue->setObjectName(u"catalogueRows"_s);
    layout->addWidget(m_catalogue);
    return card;
}

QWidget *StagingDeckTab::buildLauncherCard(QWidget *parent)
{
    QFrame *card = DeckWidgets::card(u"launcherCard"_s, kLauncherAccent, parent);
    auto *layout = new QVBoxLayout(card);
    auto *head = new QHBoxLayout;
    head->addWidget(DeckWidgets::label(text(DeckText::stage4Title), kTitleStyle, card), 1);
    m_bootBadge = DeckWidgets::label({}, u"color: #d29922; border: 1px solid #d29922; border-radius: 4px;"
                                         u" padding: 2px 6px;"_s,
                                     card, false);
    m_bootBadge->setObjectName(u"bootBadge"_s);
    head->addWidget(m_bootBadge);
    layout->addLayout(head);
    layout->addWidget(DeckWidgets::label(text(DeckText::stage4Line), u"color: #c9d1d9;"_s, card));

    // Icons are matched to kLauncherTiles by position. There are six, so the tile table may hold
    // at most six entries, and reordering it means reordering these.
    const QStyle::StandardPixmap icons[] = {QStyle::SP_DialogApplyButton, QStyle::SP_DesktopIcon,
                                            QStyle::SP_ComputerIcon,      QStyle::SP_DriveHDIcon,
                                            QStyle::SP_FileDialogDetailedView, QStyle::SP_DirOpenIcon};
    auto *grid = new QGridLayout;
    int index = 0;
    for (const DeckText::LauncherTile &tile : DeckText::kLauncherTiles)
    {
        std::function<void()> action;
        QString name;
        // A tile with a target launches it on the host. One without a target enters sovereign mode
        // through DeckActions and gets a fixed object name, as it has no target to build one from.
        if (tile.target)
        {
            const QString target = QString::fromLatin1(tile.target);
            action = [this, target] { m_state.launchHostEnv(target); };
            name = u"tile-"_s + target;
        }
        else
        {
            action = [this] { DeckActions::enterSovereignMode(m_state); };
            name = u"tile-sovereign"_s;
        }
        QToolButton *button = envLaunchButton(kLauncherAccent, style()->standardIcon(icons[index]),
                                              QString::fromUtf16(tile.label), std::move(action), card);
        button->setObjectName(name);
        // Fills the grid two to a row: tile 3 goes to row 1, column 1. index keeps counting past
        // the loop, so the logon-shell tile takes the next free cell; after six tiles that is row
        // 3, column 0.
        grid->addWidget(button, index / 2, index % 2);
        ++index;
    }
    // The logon-shell tile asks for the opposite of what the host last said.
    m_bootShellTile = envLaunchButton(
        QColor(0xd2, 0x99, 0x22), style()->standardIcon(QStyle::SP_BrowserReload), {},
        [this] { m_state.launchHostEnv(QString::fromLatin1(DeckText::bootShellTarget), !m_state.isBootShell); }, card);
    // The tile was made with an empty label because its text depends on the state; sync() writes
    // it. The action reads isBootShell at the moment of the tap, so it needs no update of its own.
    m_bootShellTile->setObjectName(u"tile-toggle_boot_shell"_s);
    grid->addWidget(m_bootShellTile, index / 2, index % 2);
    layout->addLayout(grid);
    return card;
}

void StagingDeckTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The flag is cleared before sync() runs, and a show with nothing pending does no work. Qt
    // marks a widget visible before sending the show event, so the visibility check in sync()
    // passes here.
    if (std::exchange(m_syncPending, false))
        sync();
}

void StagingDeckTab::sync()
{
    // isVisible() is also false while a parent is hidden, so a deck behind another tab is not
    // updated. However many changes arrive meanwhile, they end in one sync at the next show, which
    // reads the state as it is then.
    if (!isVisible())
    {
        m_syncPending = true;
        return;
    }
    DeckWidgets::setTextIfChanged(m_status, m_state.stagingStatus);
    setButtonText(m_scan, DeckFigures::scanButtonLabel(m_state));
    // During a scan the spinner replaces the play icon and the button is disabled, so a second
    // scan can't be started from it.
    m_scan->setIcon(m_state.rigScanRunning ? QIcon() : style()->standardIcon(QStyle::SP_MediaPlay));
    m_scan->setEnabled(!m_state.rigScanRunning);
    m_scanSpinner->setVisible(m_state.rigScanRunning);

    const QList<DeckFigures::Gauge> gauges = DeckFigures::rigGauges(m_state);
    for (int i = 0; i < m_gauges.size(); ++i)
    {
        // The state may give fewer figures than there are gauges: with four, gauges 0 to 3 are
        // shown and 4 and 5 hidden. The check below also keeps the index inside the shorter list.
        m_gauges[i]->setVisible(i < gauges.size());
        if (i < gauges.size())
            m_gauges[i]->setTexts(gauges[i].value, gauges[i].label);
    }

    m_gate->sync();
    syncCatalogue();
    m_ring->sync();

    DeckWidgets::setTextIfChanged(m_bootBadge, DeckFigures::bootBadge(m_state));
    setButtonText(m_bootShellTile, DeckFigures::bootShellTileLabel(m_state));
}

void StagingDeckTab::syncCatalogue()
{
    // The whole list is handed over at each sync; setRows() compares identifiers and order, so an
    // unchanged catalogue keeps its rows and has them synced.
    m_catalogue->setRows(DeckFigures::catalogueEntries(m_state));
}
