// The model hub card under the offscreen platform: which controls each busy
// state leaves usable, the chips, the analysis strip, row reuse and a list
// of ten thousand entries.
#include <algorithm>
#include <cmath>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include "hub/hubcatalogue.h"
#include "mock/fakeservices.h"
#include "shell/glyphs/glyphsquare.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/views/hub/hubcardtexts.h"
#include "shell/views/hub/hubmodelrow.h"
#include "shell/views/hub/minigauge.h"
#include "shell/models/modelsfolderscan.h"
#include "shell/views/hub/modelhubcard.h"
#include "shell/views/lazycolumn.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // Downloaded and able to serve as secondary model; not downloaded; downloading.
    const QString kDownloaded = u"llama32_1b_q4km"_s;
    const QString kAvailable = u"qwen25_3b_q4km"_s;
    const QString kDownloading = u"olmoe_7b_q3km"_s;
    // These are object names, by which button() finds the chips, so renaming a chip in the card
    // means renaming it here.
    const QString kChipNames[] = {u"chipFlightDeck"_s, u"chipDeckLink"_s, u"chipAutoRouter"_s, u"chipVoice"_s,
                                  u"chipOutputMode"_s, u"chipPersona-0"_s, u"chipIoMode"_s,   u"chipReport"_s,
                                  u"chipCache"_s,      u"chipClear"_s};
}

// Most tests set fields of m_state directly and call requestUpdate(), whose changed signal runs
// ModelHubCard::sync(); they then find the widgets by object name and read them. A new state and
// card are built for each data row, but the hub catalogue belongs to the process and keeps what a
// scan adds.
class TestModelHubCard final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void enablement_data();
    void enablement();
    void noModelShowsHeaderAndHubOnly();
    void loadedRowShowsActiveDisabled();
    void ioChipCyclesThroughThreeModes();
    void analysisStripFallsBackToBiomimeticGlyphs();
    void analysisLineReadsBesideItsGlyphs_data();
    void analysisLineReadsBesideItsGlyphs();
    void rowsAreReusedThroughProgressUpdates();
    void pathFieldFollowsTheStateBothWays();
    void turnGaugeOnlyAboveZero_data();
    void turnGaugeOnlyAboveZero();
    void aRowOffersOnlyWhatItsAddressAllows_data();
    void aRowOffersOnlyWhatItsAddressAllows();
    void deletingAsksFirstAndCanBeCancelled();
    // Last: it adds the folder's entries to the process's catalogue.
    void everyModelOfAFullFolderCanBeFound_data();
    void everyModelOfAFullFolderCanBeFound();
    void rowsBelowTheViewAreReadyOnceTheEventLoopHasRun();

private:
    // Ten thousand runnable files scanned into the hub's records, the list open.
    void showFullFolder(bool showAll);
    QPushButton *button(const QString &name, const QString &rowId = {}) const;
    const HubModelSpec &spec(const QString &modelId) const;

    // The order of these three matters: members are destroyed in reverse, so the card goes before
    // the state it refers to, and the state before its services.
    std::unique_ptr<FakeServices> m_fakes;
    std::unique_ptr<CorvaneMainShellState> m_state;
    std::unique_ptr<ModelHubCard> m_card;
};

void TestModelHubCard::init()
{
    m_fakes = std::make_unique<FakeServices>();
    m_state = std::make_unique<CorvaneMainShellState>(m_fakes->services());
    m_state->start();
    // A folder that does not exist keeps the tests off the real disk; the downloaded model is
    // entered by hand below.
    m_state->setSandboxDir(u"/nonexistent-sandbox"_s);
    // Lists the entries that are not downloaded as well, without which kAvailable and kDownloading
    // would have no rows.
    m_state->hubShowAll = true;
    // The path lies outside the models folder, so no row counts as the active model until a test
    // changes it.
    m_state->loadedModel = LoadedModelInfo{.filePath = u"/elsewhere/main.gguf"_s, .paramsBillions = 3.0};
    m_state->downloadedModels.insert(kDownloaded, spec(kDownloaded).sizeBytes);
    m_card = std::make_unique<ModelHubCard>(*m_state);
    // This link brings each requestUpdate() to the widgets, so the fields set above reach the card
    // with the update at the end of init().
    connect(m_state.get(), &CorvaneMainShellState::changed, m_card.get(), &ModelHubCard::sync);
    m_card->resize(900, 700);
    m_card->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_card.get()));
    m_state->requestUpdate();
}

void TestModelHubCard::cleanup()
{
    // Taken down in the reverse of the order in init(), since the card holds a reference to the
    // state and the state uses the services.
    m_card.reset();
    m_state.reset();
    m_fakes.reset();
}

const HubModelSpec &TestModelHubCard::spec(const QString &modelId) const
{
    // The reference returned points into the catalogue. An unknown id stops at the assertion,
    // which release builds usually leave out.
    const HubModelSpec *found = kVerifiedHubModels().findById(modelId);
    Q_ASSERT(found);
    return *found;
}

QPushButton *TestModelHubCard::button(const QString &name, const QString &rowId) const
{
    // The rows use the same button names, so a row id narrows the search to that row's widget. A
    // missing row or button gives null, which the caller has to check before using it.
    const QWidget *root = m_card.get();
    if (!rowId.isEmpty())
        root = m_card->findChild<QWidget *>(u"hubRow-"_s + rowId);
    return root ? root->findChild<QPushButton *>(name) : nullptr;
}

void TestModelHubCard::enablement_data()
{
    QTest::addColumn<bool>("generating");
    QTest::addColumn<bool>("modelLoading");
    QTest::addColumn<bool>("proxyLoading");
    QTest::addColumn<bool>("downloading");
    // Names the controls that must be disabled; enablement() expects all the others it looks up to
    // be enabled.
    QTest::addColumn<QStringList>("disabled");

    QTest::newRow("idle") << false << false << false << false << QStringList();
    QTest::newRow("generating") << true << false << false << false
                                << QStringList{u"chipFlightDeck"_s, u"chipAutoRouter"_s, u"chipOutputMode"_s,
                                               u"chipPersona-0"_s,  u"chipIoMode"_s,     u"chipCache"_s,
                                               u"chipClear"_s,      u"deleteButton"_s,   u"proxyButton"_s};
    // Loading a model locks both ways to load another one and the delete button, but leaves most
    // chips usable.
    QTest::newRow("loading") << false << true << false << false
                             << QStringList{u"chipIoMode"_s, u"deleteButton"_s, u"loadButton"_s, u"loadPathButton"_s};
    QTest::newRow("secondary loading") << false << false << true << false << QStringList{u"proxyButton"_s};
    // The button meant here is the one on kAvailable: while kDownloading is running, no other row
    // may start a download.
    QTest::newRow("downloading") << false << false << false << true << QStringList{u"downloadButton"_s};
}

void TestModelHubCard::enablement()
{
    QFETCH(bool, generating);
    QFETCH(bool, modelLoading);
    QFETCH(bool, proxyLoading);
    QFETCH(bool, downloading);
    QFETCH(QStringList, disabled);

    m_state->generating = generating;
    m_state->modelLoading = modelLoading;
    m_state->proxyLoading = proxyLoading;
    if (downloading)
        m_state->downloadingId = kDownloading;
    // The checks follow without a wait, so the new state has to be in the widgets when this call
    // returns.
    m_state->requestUpdate();

    QList<std::pair<QString, QPushButton *>> controls;
    for (const QString &chip : kChipNames)
        controls.append({chip, button(chip)});
    controls.append({u"hubButton"_s, button(u"hubButton"_s)});
    controls.append({u"hubShowAllToggle"_s, button(u"hubShowAllToggle"_s)});
    controls.append({u"loadPathButton"_s, button(u"loadPathButton"_s)});
    // Delete, secondary and load are looked up on the downloaded row, and DOWNLOAD on the row that
    // has no file, since a row's controls depend on whether the model is there.
    controls.append({u"deleteButton"_s, button(u"deleteButton"_s, kDownloaded)});
    controls.append({u"proxyButton"_s, button(u"proxyButton"_s, kDownloaded)});
    controls.append({u"loadButton"_s, button(u"loadButton"_s, kDownloaded)});
    controls.append({u"downloadButton"_s, button(u"downloadButton"_s, kAvailable)});
    // The pause button is looked up just on the row being downloaded, and so only in that case.
    if (downloading)
        controls.append({u"pauseButton"_s, button(u"pauseButton"_s, kDownloading)});
    for (const auto &[name, control] : controls)
    {
        QVERIFY2(control, qPrintable(name));
        // isVisibleTo() asks whether the control would show along with the card, so a row scrolled
        // out of view still counts as visible.
        QVERIFY2(control->isVisibleTo(m_card.get()), qPrintable(name));
        // An equality, so a control that is disabled without being listed fails as surely as a
        // listed one that is enabled.
        QVERIFY2(control->isEnabled() == !disabled.contains(name), qPrintable(name));
    }
}

void TestModelHubCard::noModelShowsHeaderAndHubOnly()
{
    // Chips and gauges describe the loaded model and disappear with it, while the path field's
    // button stays, since a model can still be loaded there.
    m_state->loadedModel.reset();
    m_state->requestUpdate();
    for (const QString &chip : kChipNames)
        QVERIFY2(!button(chip)->isVisibleTo(m_card.get()), qPrintable(chip));
    QVERIFY(!m_card->findChild<MiniGauge *>()->isVisibleTo(m_card.get()));
    QVERIFY(button(u"loadPathButton"_s)->isVisibleTo(m_card.get()));
    // Closing the hub hides the load button with the rest of the list, and the hub button then
    // shows the plain caption.
    m_state->hubExpanded = false;
    m_state->requestUpdate();
    QVERIFY(!button(u"loadPathButton"_s)->isVisibleTo(m_card.get()));
    QCOMPARE(button(u"hubButton"_s)->text(), u"MODELS"_s);
}

void TestModelHubCard::loadedRowShowsActiveDisabled()
{
    // Built from the models folder and the file name, so that the loaded path is the one belonging
    // to this row.
    m_state->loadedModel->filePath = m_state->modelsDirPath() + u'/' + spec(kDownloaded).fileName;
    m_state->requestUpdate();
    QPushButton *load = button(u"loadButton"_s, kDownloaded);
    QCOMPARE(load->text(), u"ACTIVE (HOT RAM)"_s);
    QVERIFY(!load->isEnabled());
    // The model that is already active cannot serve as the secondary one as well.
    QVERIFY(!button(u"proxyButton"_s, kDownloaded)->isEnabled());
}

void TestModelHubCard::ioChipCyclesThroughThreeModes()
{
    QPushButton *chip = button(u"chipIoMode"_s);
    const qint64 start = m_state->odirectMode;
    QStringList labels;
    for (int i = 0; i < 3; ++i)
    {
        QTest::mouseClick(chip, Qt::LeftButton);
        // The label is read after each click, so the third one belongs to the mode the chip
        // started in.
        labels << chip->text();
    }
    QCOMPARE(m_state->odirectMode, start);
    QCOMPARE(labels, (QStringList{u"I/O: HOT RAM"_s, u"I/O: FORCE QD=8"_s, u"I/O: AUTO"_s}));
}

void TestModelHubCard::analysisStripFallsBackToBiomimeticGlyphs()
{
    Stage12Telemetry scan;
    // Three words for eight squares: squares 0 to 2 must show 11, 22 and 33, and squares 3 to 7
    // the state's own words at the same positions.
    scan.glyphs8 = {11, 22, 33};
    m_state->stage12 = scan;
    m_state->requestUpdate();
    for (int i = 0; i < 8; ++i)
    {
        const auto *glyph = m_card->findChild<GlyphSquare *>(u"analysisGlyph-%1"_s.arg(i));
        QVERIFY(glyph && glyph->isVisibleTo(m_card.get()));
        QCOMPARE(glyph->word(), i < 3 ? scan.glyphs8.at(i) : m_state->bioGlyphs8.at(i));
    }
}

void TestModelHubCard::analysisLineReadsBesideItsGlyphs_data()
{
    QTest::addColumn<int>("cardWidth");
    QTest::addColumn<bool>("longLine");
    QTest::newRow("wide, plain scan") << 900 << false;
    QTest::newRow("wide, exact value and negation") << 900 << true;
    // At 520 px the long line has to wrap, which tests its height and its distance from the glyphs
    // together.
    QTest::newRow("narrow, exact value and negation") << 520 << true;
}

// The scan line stands on the card's dark blue: its text must read there
// (contrast 4.5:1 at least) and no glyph square may cover it.
void TestModelHubCard::analysisLineReadsBesideItsGlyphs()
{
    QFETCH(int, cardWidth);
    QFETCH(bool, longLine);
    Stage12Telemetry scan;
    scan.stage1Ms = 0.21;
    scan.routeGear = 3;
    // This flag and notDetected add the two optional pieces to the line. The value 12345.678 is
    // printed with five decimals, as "[Exact=12345.67800]".
    scan.mathSolved = longLine;
    scan.mathValue = 12345.678;
    scan.notDetected = longLine;
    m_state->stage12 = scan;
    m_card->resize(cardWidth, m_card->height());
    m_state->requestUpdate();
    // Layout work is done through posted events, so the positions and heights read below are not
    // settled before this call.
    QCoreApplication::processEvents();

    const auto *line = m_card->findChild<QLabel *>(u"scanLine"_s);
    QVERIFY(line && line->isVisibleTo(m_card.get()));
    QVERIFY(line->text().startsWith(u"Scan: "_s));
    // The relative luminance used by the WCAG contrast rule: each sRGB channel is made linear and
    // then weighted, green most and blue least. Black gives 0 and white gives 1.
    const auto luminance = [](const QColor &colour) {
        const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
    };
    const double text = luminance(line->palette().color(line->foregroundRole()));
    // The background is written out here and not read from the card, so a new card colour has to
    // be entered here too.
    const double card = luminance(QColor(u"#0d1624"_s));
    // Dividing the lighter by the darker gives at least 1 whichever of the two is the text; white
    // on black gives 1.05 / 0.05 = 21.
    const double contrast = (std::max(text, card) + 0.05) / (std::min(text, card) + 0.05);
    QVERIFY2(contrast >= 4.5, qPrintable(u"contrast %1:1"_s.arg(contrast, 0, 'f', 2)));

    // The label and the glyphs may have different parents, so both are converted to the card's
    // coordinates before they are compared.
    const QRect lineRect(line->mapTo(m_card.get(), QPoint()), line->size());
    // Every word shows: a narrow card wraps the line instead of cutting it.
    QVERIFY2(line->height() >= line->heightForWidth(line->width()),
             qPrintable(u"%1 px high, %2 needed at %3 px wide"_s.arg(line->height())
                            .arg(line->heightForWidth(line->width()))
                            .arg(line->width())));
    // Wrapping at spaces cannot split this word, so the label must be wide enough to hold it on
    // one line.
    QVERIFY(line->width() >= line->fontMetrics().horizontalAdvance(u"[Exact=12345.67800]"_s));
    for (int i = 0; i < 8; ++i)
    {
        const auto *glyph = m_card->findChild<GlyphSquare *>(u"analysisGlyph-%1"_s.arg(i));
        QVERIFY(glyph);
        const QRect glyphRect(glyph->mapTo(m_card.get(), QPoint()), glyph->size());
        // Touching edges are allowed: intersects() is true only when the two rectangles share at
        // least one pixel.
        QVERIFY2(!glyphRect.intersects(lineRect), qPrintable(u"glyph %1 covers the scan line"_s.arg(i)));
    }
}

void TestModelHubCard::rowsAreReusedThroughProgressUpdates()
{
    m_state->downloadingId = kDownloading;
    // 1 << 30 is 1 GiB and each step below adds 1 << 28, a quarter of it, so the fourth update
    // reaches 4 << 28 = 1 << 30, shown as "1.00 / " and "(100.0%)".
    m_state->downloadBytesTotal = 1 << 30;
    m_state->requestUpdate();
    QPushButton *pause = button(u"pauseButton"_s, kDownloading);
    QVERIFY(pause);
    for (int i = 1; i <= 4; ++i)
    {
        m_state->downloadBytesDone = qint64(i) << 28;
        m_state->requestUpdate();
        // The same pointer means that the row was updated in place. A rebuilt row would replace
        // the button while a user is pressing it.
        QCOMPARE(button(u"pauseButton"_s, kDownloading), pause);
    }
    const auto *line = m_card->findChild<QWidget *>(u"hubRow-"_s + kDownloading)->findChild<QLabel *>(u"downloadLine"_s);
    QVERIFY2(line->text().startsWith(u"1.00 / "_s) && line->text().contains(u"(100.0%)"_s), qPrintable(line->text()));
    pause->click(); // the list may have scrolled it out of sight
    QVERIFY(m_state->downloadPaused);
}

void TestModelHubCard::pathFieldFollowsTheStateBothWays()
{
    auto *field = m_card->findChild<QLineEdit *>(u"loadPathInput"_s);
    // Neither direction calls requestUpdate(), so the field and the state's text must follow each
    // other through their own change signals.
    QTest::keyClicks(field, u"/models/a.gguf"_s);
    QCOMPARE(m_state->loadPathInput->toPlainText(), u"/models/a.gguf"_s);
    m_state->loadPathInput->setPlainText(u"/models/b.gguf"_s);
    QCOMPARE(field->text(), u"/models/b.gguf"_s);
}

void TestModelHubCard::turnGaugeOnlyAboveZero_data()
{
    QTest::addColumn<double>("wallSec");
    QTest::addColumn<QString>("shown"); // empty: no Turn gauge
    QTest::newRow("before any turn") << 0.0 << QString();
    QTest::newRow("an exact answer") << 0.0001 << QString();
    // The gauge shows one decimal, so 0.0499 would read 0.0 and is left out, while 0.05 rounds up
    // to 0.1 and is shown.
    QTest::newRow("just below a tenth") << 0.0499 << QString();
    QTest::newRow("a twentieth") << 0.05 << u"0.1s"_s;
    QTest::newRow("a model turn") << 32.04 << u"32.0s"_s;
    // NaN is neither above nor below any number, so it needs a row of its own to show that no
    // gauge appears for it.
    QTest::newRow("not a number") << std::nan("") << QString();
}

void TestModelHubCard::turnGaugeOnlyAboveZero()
{
    QFETCH(double, wallSec);
    QFETCH(QString, shown);
    m_state->liveTurnWallSec = wallSec;
    // Reads the list of gauges straight from the state, so this test depends on no widget.
    const QList<HubCardTexts::Gauge> gauges = HubCardTexts::gauges(*m_state);
    const auto turn = std::ranges::find_if(gauges, [](const HubCardTexts::Gauge &g) { return g.label == u"Turn"_s; });
    if (shown.isEmpty())
    {
        QVERIFY(turn == gauges.end());
        // The other five gauges must remain when Turn is left out; adding or removing a gauge
        // changes this number.
        QCOMPARE(gauges.size(), 5);
        return;
    }
    QVERIFY(turn != gauges.end());
    QCOMPARE(turn->value, shown);
}

void TestModelHubCard::everyModelOfAFullFolderCanBeFound_data()
{
    QTest::addColumn<bool>("showAll");
    QTest::newRow("downloaded") << false;
    QTest::newRow("show-all") << true;
}

void TestModelHubCard::showFullFolder(bool showAll)
{
    // The listing is made up in memory, so no files are created and the scan's composing step
    // alone turns it into records.
    ModelsFolderListing listing;
    listing.folderReady = true;
    // Numbers are padded to five digits, 00000 to 09999, so that sorting by name and by number
    // gives the same order. Each file counts as 52432896 bytes, that is 50 MiB and 4 KiB.
    for (int i = 0; i < 10000; ++i)
        listing.plainFiles.append({u"fixture-model-%1.gguf"_s.arg(i, 5, 10, QChar(u'0')), 52428800 + 4096});
    ModelsScanResult scanned = composeModelsScan(listing, kVerifiedHubModels(), u"/nonexistent-sandbox/models"_s);
    // Replaces the whole map, including the entry that init() had put there.
    m_state->downloadedModels = std::move(scanned.downloaded);
    m_state->hubShowAll = showAll;
    m_state->hubExpanded = true;
    m_state->requestUpdate();
}

// A folder of ten thousand runnable files: paging through the list from its
// top shows every entry once, in the list's order, and only the rows near
// view exist at any time.
void TestModelHubCard::everyModelOfAFullFolderCanBeFound()
{
    QFETCH(bool, showAll);
    showFullFolder(showAll);

    // The expected order comes from the state's own list, so the test compares what the view shows
    // with what it was given.
    QStringList wanted;
    for (const HubModelSpec &entry : m_state->visibleHubModels())
        wanted.append(u"hubRow-"_s + entry.modelId);
    // Not an exact count, since the show-all list also holds the catalogue entries that are not in
    // the folder.
    QVERIFY(wanted.size() >= 10000);
    auto *list = m_card->findChild<LazyColumn *>(u"hubList"_s);
    // With a viewport of no height no row could intersect it, and the search below would find
    // nothing.
    QVERIFY(list && list->isVisible() && list->viewport()->height() > 0);
    QScrollBar *bar = list->verticalScrollBar();
    bar->setValue(0);
    QStringList found;
    QSet<QString> seen;
    // A page moves the list on by more than one row at best, so one turn per entry is ample. The
    // limit ends the loop if the scroll bar never reaches its maximum.
    for (int page = 0; page <= wanted.size(); ++page)
    {
        const QList<QWidget *> placed = list->placedWidgets();
        // Fewer than 200 widgets for ten thousand entries; building a widget for each entry would
        // fail on the first page.
        QVERIFY2(placed.size() < 200, qPrintable(QString::number(placed.size())));
        for (const QWidget *row : placed)
        {
            // Widgets may be placed just outside the view in advance, so a row counts as found
            // only if it overlaps the viewport.
            const QRect shown(row->pos(), row->size());
            // The prefix leaves out widgets in the list that are not model rows. A row on the edge
            // of a page appears on two pages, and the set keeps it from being added twice.
            if (row->objectName().startsWith(u"hubRow-"_s) && shown.intersects(list->viewport()->rect())
                && !seen.contains(row->objectName()))
            {
                seen.insert(row->objectName());
                found.append(row->objectName());
            }
        }
        // Tested after the rows have been collected, so the last page is counted before the loop
        // ends.
        if (bar->value() >= bar->maximum())
            break;
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        // Posted events (layout requests, rows that left reach) go as the
        // event loop would let them: a queue left to grow is searched on
        // every post and every deletion.
        QCoreApplication::sendPostedEvents();
        // Deferred deletions have to be asked for by type here, because a plain sendPostedEvents()
        // can hold them back until control returns to the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Compared first because a wrong count is easier to read than a difference somewhere in two
    // long lists.
    QCOMPARE(found.size(), wanted.size());
    QCOMPARE(found, wanted);
    // The toggle closes the list.
    const auto *toggle = m_card->findChild<QPushButton *>(u"hubShowAllToggle"_s);
    // The list stands at its end now, so the toggle has to be within the viewport without further
    // scrolling.
    QVERIFY(toggle && toggle->isVisibleTo(list) && list->viewport()->rect().intersects(toggle->geometry()));
}

// A full folder's list is shown at once with the rows in view; the rows just
// below the view (the next page a reader scrolls to) exist too once the event
// loop has run, without any scrolling.
void TestModelHubCard::rowsBelowTheViewAreReadyOnceTheEventLoopHasRun()
{
    showFullFolder(false);
    for (int turn = 0; turn < 200; ++turn)
        QCoreApplication::sendPostedEvents();

    auto *list = m_card->findChild<LazyColumn *>(u"hubList"_s);
    QVERIFY(list && list->isVisible() && list->viewport()->height() > 0);
    // Confirms that the rows below were not brought in by scrolling.
    QCOMPARE(list->verticalScrollBar()->value(), 0);
    // The rows down to two pages below the view's bottom.
    const int below = 3 * list->viewport()->height();
    // Finds the lowest bottom edge among the placed widgets. With a viewport 400 px high it must
    // reach 1200 px: the view itself and two pages below it.
    int lowest = 0;
    for (const QWidget *row : list->placedWidgets())
        lowest = std::max(lowest, row->geometry().bottom());
    QVERIFY2(lowest >= below, qPrintable(u"%1 < %2"_s.arg(lowest).arg(below)));
}

// Qt Test runs the slots in the order of their declaration in the class, so the definitions after
// this line do not change which test comes last.
QTEST_MAIN(TestModelHubCard)

void TestModelHubCard::aRowOffersOnlyWhatItsAddressAllows_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("offered"); // the one control shown at the right of the title

    // An address ending in .gguf, in either case, can be downloaded directly; another address
    // offers an import, and an empty one leaves just the note that the file is gone.
    QTest::newRow("a model file") << u"https://host.example/org/repo/resolve/main/m.gguf"_s << u"downloadButton"_s;
    QTest::newRow("a model file, upper case") << u"https://host.example/M.GGUF"_s << u"downloadButton"_s;
    QTest::newRow("a repository page") << u"https://host.example/org/repo"_s << u"importButton"_s;
    QTest::newRow("found or imported, now gone") << QString() << u"notOnDisk"_s;
}

void TestModelHubCard::aRowOffersOnlyWhatItsAddressAllows()
{
    QFETCH(QString, url);
    QFETCH(QString, offered);
    // Not downloaded: no size recorded for it.
    const HubModelSpec entry{.modelId = u"custom_gone_gguf"_s, .title = u"gone"_s, .fileName = u"gone.gguf"_s,
                             .url = url, .sizeBytes = 314572800};
    // The row is built on its own, without the card, so the entry need not be in the catalogue.
    HubModelRow row(*m_state, entry);
    row.show();
    // All four widgets must exist in each case, with just the offered one showing. Delete is never
    // the offered one, since the model has no downloaded file.
    for (const QString &name : {u"downloadButton"_s, u"importButton"_s, u"notOnDisk"_s, u"deleteButton"_s})
    {
        const QWidget *control = row.findChild<QWidget *>(name);
        QVERIFY2(control, qPrintable(name));
        QVERIFY2(control->isVisibleTo(&row) == (name == offered), qPrintable(name));
    }
}

void TestModelHubCard::deletingAsksFirstAndCanBeCancelled()
{
    // Deleting works on real files, so this test swaps the folder that does not exist for a
    // temporary one.
    QTemporaryDir sandbox;
    m_state->setSandboxDir(sandbox.path());
    const QString file = m_state->modelsDirPath() + u'/' + spec(kDownloaded).fileName;
    QVERIFY(QDir().mkpath(m_state->modelsDirPath()));
    QFile model(file);
    // resize() gives the file its catalogue length without writing the contents, which would be
    // 0.75 GiB.
    QVERIFY(model.open(QIODevice::WriteOnly) && model.resize(spec(kDownloaded).sizeBytes));
    model.close();
    m_state->requestUpdate();
    QWidget *row = m_card->findChild<QWidget *>(u"hubRow-"_s + kDownloaded);
    QVERIFY(row);
    // From here on, a refresh in the log can come only from what the dialog does.
    m_fakes->log.calls.clear();

    // Clicks delete and returns the open question, or null if none is showing. Control comes back
    // while the box is open, so the box must not run an event loop of its own inside the click.
    const auto ask = [&]() -> QMessageBox * {
        QTest::mouseClick(button(u"deleteButton"_s, kDownloaded), Qt::LeftButton);
        auto *box = row->findChild<QMessageBox *>(u"deleteConfirmation"_s);
        return box && box->isVisible() ? box : nullptr;
    };
    // Cancelled with its button, and with Enter (Cancel is the default).
    for (const bool byEnter : {false, true})
    {
        // The box is expected to delete itself once answered; the QPointer then turns null, which
        // is what the wait below looks for.
        QPointer<QMessageBox> box = ask();
        QVERIFY(box);
        // The name stands in quotation marks and between the Unicode marks U+2068 and U+2069,
        // which keep right-to-left letters in a file name from reordering the rest of the
        // sentence.
        QVERIFY2(box->text().contains(u"\u201c\u2068"_s + spec(kDownloaded).fileName + u"\u2069\u201d (0.75 GiB)"_s),
                 qPrintable(box->text()));
        QVERIFY2(box->text().contains(m_state->modelsDirPath()), qPrintable(box->text()));
        if (byEnter)
            QTest::keyClick(box, Qt::Key_Return);
        else
            QTest::mouseClick(box->findChild<QPushButton *>(u"cancelDelete"_s), Qt::LeftButton);
        QTRY_VERIFY(!box);
        // Cancelling must leave the file in place and start no rescan, whichever way it was done.
        QVERIFY(QFileInfo::exists(file));
        QVERIFY(!m_fakes->log.calls.contains(u"parts.refreshDeviceAndStorage"_s));
    }
    QPointer<QMessageBox> box = ask();
    QVERIFY(box);
    QTest::mouseClick(box->findChild<QPushButton *>(u"confirmDelete"_s), Qt::LeftButton);
    QTRY_VERIFY(!box);
    // Checked without another wait, so the file must already be gone when the confirmed box has
    // been deleted.
    QVERIFY(!QFileInfo::exists(file));
}

#include "testmodelhubcard.moc"
