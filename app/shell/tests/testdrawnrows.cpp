// What the deck and the hub draw, read back from the window's pixels: every
// kind of model row shows its title readably on its background, and the
// deck fits a small screen without a sideways scroll bar.
#include <algorithm>
#include <cmath>

#include <QDir>
#include <QHash>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <utility>

#include "hub/hubcatalogue.h"
#include "shownshell.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/views/corvanemainshell.h"
#include "shell/views/corvanespikeapp.h"
#include "shell/views/shelltabs.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // The readable floor for body text.
    constexpr double kMinContrast = 4.5;
    // Every screenshot goes here. QImage::save does not make missing folders, so initTestCase has
    // to create this one before a test saves.
    const QString kShotsDir = QStringLiteral(CORVANE_BUILD_DIR "/screenshots");

    // Turns an 8-bit sRGB component into linear light between 0 and 1. Values up to 10 take the
    // straight branch (10 / 255 = 0.0392); from 11 on the power curve applies.
    double channel(int value)
    {
        const double v = value / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }

    // The weights add up to 1, so black gives 0 and white gives 1. Alpha plays no part.
    double luminance(QRgb c)
    {
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    }

    // The order of the arguments does not matter, as the lighter colour always goes on top. White
    // on black gives 1.05 / 0.05 = 21, equal colours give 1, and grey #777777 on white gives about
    // 4.48, just under the floor.
    double contrast(QRgb a, QRgb b)
    {
        const double la = luminance(a);
        const double lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    }

    // Two equal colours already have a ratio of 1, so a ratio still at 0 means that no pixel was
    // read at all.
    struct Reading
    {
        QRgb background = 0;
        QRgb ink = 0;
        double ratio = 0;
    };

    // Within the label's rectangle the commonest colour is the background;
    // the text's own colour is the pixel that stands out most from it.
    Reading readLabel(const QImage &window, const QWidget *top, const QLabel *label)
    {
        // Widget geometry is in logical pixels but the grabbed image is in device pixels. At a
        // ratio of 2, a label at (10, 20) sized 100x16 is read from (20, 40) at 200x32.
        const qreal dpr = window.devicePixelRatio();
        const QRect shown(label->mapTo(top, QPoint(0, 0)) * dpr, label->size() * dpr);
        const QImage part = window.copy(shown).convertToFormat(QImage::Format_RGB32);
        QHash<QRgb, int> counts;
        for (int y = 0; y < part.height(); ++y)
            for (int x = 0; x < part.width(); ++x)
                ++counts[part.pixel(x, y)];
        Reading reading;
        int most = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > most)
                most = it.value(), reading.background = it.key();
        // Smoothed glyph edges blend ink and background and so contrast less than the solid
        // strokes; taking the maximum skips them. A label that drew no text yields its own
        // background as ink with a ratio of 1, which fails the floor.
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        {
            const double ratio = contrast(it.key(), reading.background);
            if (ratio > reading.ratio)
                reading.ratio = ratio, reading.ink = it.key();
        }
        return reading;
    }

    // Not clipped by any ancestor: its list's viewport, the deck's scroll
    // area, the window.
    bool wholeInView(const QWidget *widget, const QWidget *top)
    {
        // Climbs one parent at a time and maps the whole widget into each, because a scrolled list
        // can hide a row that still lies inside the window. The last round tests against top
        // itself.
        for (const QWidget *inner = widget; inner != top; inner = inner->parentWidget())
        {
            const QWidget *outer = inner->parentWidget();
            // The parents ran out before top was met, so the widget is not inside it.
            if (!outer)
                return false;
            const QRect shown(widget->mapTo(outer, QPoint(0, 0)), widget->size());
            if (!outer->rect().contains(shown))
                return false;
        }
        return true;
    }

    // The first `count` catalogue entries with an address, recorded as on disk.
    int recordDownloads(CorvaneMainShellState &state, int count)
    {
        for (const HubModelSpec &spec : kVerifiedHubModels().entries())
        {
            // The map's own size is the counter, so entries already recorded count towards the
            // limit. Sizes below 60,000,000 bytes, zero included, are raised to that figure.
            if (!spec.url.isEmpty() && state.downloadedModels.size() < count)
                state.downloadedModels.insert(spec.modelId, std::max<qint64>(spec.sizeBytes, 60'000'000));
        }
        // Callers compare this with the count they asked for, so a catalogue with too few
        // addressed entries fails at once and not later as a missing row.
        return int(state.downloadedModels.size());
    }

    // Two decimals are for reading only: a ratio of 4.497 prints as 4.50 and still fails, since
    // the check uses the unrounded value.
    QString describe(const QString &row, const Reading &reading)
    {
        return u"%1: ink %2 on %3, contrast %4"_s.arg(row, QColor(reading.ink).name(), QColor(reading.background).name())
            .arg(reading.ratio, 0, 'f', 2);
    }
}

// Each test builds its own window, and saves the picture before measuring it, so that a failed
// check leaves an image to look at.
class TestDrawnRows final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(QDir().mkpath(kShotsDir)); }

    // Vault cards (stage 2), catalogue rows (stage 3) and hub rows, each in
    // the window as a user sees it.
    void everyRowTitleReadsOnItsBackground_data()
    {
        // The prefix both selects the rows by object name and, without its final hyphen, names the
        // screenshot: "gateCard-" gives rows-gateCard.png.
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("rowPrefix");
        QTest::addColumn<QString>("titleName");
        QTest::newRow("deck vault card") << int(ShellTab::StagingDeck) << u"gateCard-"_s << u"cardTitle"_s;
        QTest::newRow("deck catalogue row") << int(ShellTab::StagingDeck) << u"catalogRow-"_s << u"rowTitle"_s;
        QTest::newRow("hub row") << int(ShellTab::Chat) << u"hubRow-"_s << u"rowTitle"_s;
    }
    void everyRowTitleReadsOnItsBackground()
    {
        QFETCH(int, tab);
        QFETCH(QString, rowPrefix);
        QFETCH(QString, titleName);
        ShownShell fixture;
        QVERIFY(fixture.show());
        CorvaneSpikeApp &app = fixture.app;
        CorvaneMainShellState &state = app.shell()->state();
        QCOMPARE(recordDownloads(state, 3), 3);
        state.hubExpanded = true;
        state.hubShowAll = true;
        state.setTabIndex(tab);
        state.requestUpdate();

        // Settled: the rows beyond the view are made a few each turn.
        for (int turn = 0; turn < 50; ++turn)
            QCoreApplication::sendPostedEvents();
        QTest::qWait(50);
        QList<QLabel *> titles;
        // The list is rebuilt on every poll because rows may appear or move in between. Asking for
        // two titles keeps the loop below from passing with nothing to check.
        QVERIFY(QTest::qWaitFor([&] {
            titles.clear();
            for (QWidget *row : app.findChildren<QWidget *>())
            {
                if (!row->objectName().startsWith(rowPrefix) || !row->isVisible())
                    continue;
                auto *title = row->findChild<QLabel *>(titleName);
                if (title && title->isVisible() && !title->text().isEmpty() && wholeInView(title, &app))
                    titles.append(title);
            }
            return titles.size() >= 2;
        }, 5000));
        // One picture serves all titles, taken straight after their positions were found to be in
        // view.
        const QImage window = app.grab().toImage();
        QVERIFY(window.save(kShotsDir + u"/rows-"_s + rowPrefix.chopped(1) + u".png"_s));
        for (const QLabel *title : std::as_const(titles))
        {
            const Reading reading = readLabel(window, &app, title);
            QVERIFY2(reading.ratio >= kMinContrast, qPrintable(describe(title->parentWidget()->objectName(), reading)));
        }
    }

    // A file that cannot load says why on its vault card and its hub row,
    // readably; the banner keeps a download's failure beside a later message.
    void anUnloadableFileSaysWhyWhereItIsShown()
    {
        ShownShell fixture;
        QVERIFY(fixture.show());
        CorvaneSpikeApp &app = fixture.app;
        CorvaneMainShellState &state = app.shell()->state();
        QCOMPARE(recordDownloads(state, 2), 2);
        // The last recorded model plays the broken file; its id completes the row names looked up
        // on both tabs.
        const QString junk = state.downloadedModels.entries().last().first;
        const QString why = u"It is not a GGUF model file (it does not start like one): the download may be broken "
                            u"or it is another kind of file. Download it again or delete it."_s;
        state.unloadableModels.insert(junk, why);
        // Both banner texts are set together, so the check at the end can show that neither pushes
        // the other out.
        state.statusBanner = u"Could not load zz-huge-junk.gguf. "_s + why;
        state.downloadFailureBanner = u"HTTP 404 from Hugging Face \u2014 the download stopped after 13 tries (retry "
                                      u"12/12 was the last). Tap DOWNLOAD to resume where it stopped."_s;
        state.hubExpanded = true;
        state.hubShowAll = true;
        for (const auto &[tab, prefix] : {std::pair(ShellTab::StagingDeck, u"gateCard-"_s),
                                          std::pair(ShellTab::Chat, u"hubRow-"_s)})
        {
            state.setTabIndex(int(tab));
            state.requestUpdate();
            QWidget *row = nullptr;
            QVERIFY(QTest::qWaitFor([&] {
                row = app.findChild<QWidget *>(prefix + junk);
                return row && row->isVisible();
            }, 5000));
            QTest::qWait(50);
            const QImage window = app.grab().toImage();
            QVERIFY(window.save(kShotsDir + u"/unloadable-"_s + prefix.chopped(1) + u".png"_s));
            const QLabel *line = nullptr;
            // Matching on a part of the text lets the row put other words around the reason.
            // Without a match the pointer stays null and the next check names the row.
            for (const QLabel *label : row->findChildren<QLabel *>())
                if (label->text().contains(why))
                    line = label;
            QVERIFY2(line, qPrintable(prefix + junk));
            const Reading reading = readLabel(window, &app, line);
            QVERIFY2(reading.ratio >= kMinContrast, qPrintable(describe(row->objectName(), reading)));
        }
        auto *banner = app.findChild<QLabel *>(u"statusBanner"_s);
        QVERIFY(banner && banner->isVisible());
        // One phrase comes from each of the two state fields, and both must be in the same label.
        QVERIFY(banner->text().contains(u"Could not load"_s) && banner->text().contains(u"13 tries"_s));
    }

    // At 1024x700 every card of the deck fits its width: no sideways scroll
    // bar, and no card reaches past the window's right edge.
    void theDeckFitsASmallScreen()
    {
        ShownShell fixture({1024, 700});
        QVERIFY(fixture.show());
        CorvaneSpikeApp &app = fixture.app;
        CorvaneMainShellState &state = app.shell()->state();
        QCOMPARE(recordDownloads(state, 4), 4);
        state.setTabIndex(int(ShellTab::StagingDeck));
        state.requestUpdate();
        for (int turn = 0; turn < 20; ++turn)
            QCoreApplication::sendPostedEvents();
        QTest::qWait(50);
        auto *scroll = app.findChild<QScrollArea *>(u"stagingDeckScroll"_s);
        QVERIFY(scroll && scroll->isVisible());
        QVERIFY(app.grab().toImage().save(kShotsDir + u"/deck-1024x700.png"_s));
        QVERIFY2(!scroll->horizontalScrollBar()->isVisible(),
                 qPrintable(u"content %1 wide in a viewport of %2"_s.arg(scroll->widget()->width())
                                .arg(scroll->viewport()->width())));
        // A scroll bar can also be hidden by its policy while the content is too wide, so the
        // widths are compared as well.
        QVERIFY2(scroll->widget()->width() <= scroll->viewport()->width(),
                 qPrintable(u"%1 > %2"_s.arg(scroll->widget()->width()).arg(scroll->viewport()->width())));
        // This is the x just past the viewport's last pixel, in window coordinates. Cards are
        // measured the same way, so one ending flush passes: with an edge at 1000, a card at 12
        // may be 988 wide but not 989.
        const int right = scroll->viewport()->mapTo(&app, QPoint(scroll->viewport()->width(), 0)).x();
        for (const QFrame *card : scroll->widget()->findChildren<QFrame *>())
        {
            if (!card->objectName().endsWith(u"Card"_s) || !card->isVisible())
                continue;
            const int cardRight = card->mapTo(&app, QPoint(card->width(), 0)).x();
            QVERIFY2(cardRight <= right, qPrintable(u"%1 ends at %2, the view at %3"_s.arg(card->objectName())
                                                        .arg(cardRight).arg(right)));
        }
        // The rows of the deck's lists are as wide as they need: nothing cut.
        for (const QWidget *row : scroll->widget()->findChildren<QWidget *>())
        {
            const QString name = row->objectName();
            // A row narrower than its minimum hint has had its contents squeezed, which the edge
            // check above cannot notice.
            if (row->isVisible() && (name.startsWith(u"gateCard-"_s) || name.startsWith(u"catalogRow-"_s)))
                QVERIFY2(row->minimumSizeHint().width() <= row->width(),
                         qPrintable(u"%1 needs %2, has %3"_s.arg(name).arg(row->minimumSizeHint().width())
                                        .arg(row->width())));
        }
    }
};

// The test class is declared in a .cpp file, so the moc output has to be included after it for
// Q_OBJECT to link.
QTEST_MAIN(TestDrawnRows)
#include "testdrawnrows.moc"
