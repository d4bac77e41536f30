/*
 * Opens the real shell window on fake services and works it as a user would, with mouse clicks on
 * tabs and buttons, or by changing the state and asking for an update. It then checks the widgets
 * themselves: the page shown, button texts, label sizes and positions. The shown tab is synced at
 * once, but layout and hidden tabs follow on later turns of the event loop, so many checks poll or
 * wait. Pictures go into a folder that is made before the first test runs.
 */
#include <algorithm>

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "shell/state/corvanemainshellstate.h"
#include "shell/views/chattab.h"
#include "shell/views/corvanemainshell.h"
#include "shell/views/corvanespikeapp.h"
#include "shell/views/shelltabs.h"
#include "shell/views/shelltopbar.h"
#include "mock/fakeservices.h"
#include "shownshell.h"

using namespace Qt::Literals::StringLiterals;

// The shell window under the offscreen platform: it opens on the staging
// deck, switches tabs from the top bar, and each tab is saved as a picture
// into the build folder for a person to look at.
class TestShellWindow final : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs this once, before the first test. mkpath makes missing parent folders and also
    // succeeds when the folder is already there, so repeated runs work.
    void initTestCase()
    {
        m_screenshotDir = QStringLiteral(CORVANE_BUILD_DIR "/screenshots");
        QVERIFY(QDir().mkpath(m_screenshotDir));
    }

    void showsEachTabAndSavesItsPicture()
    {
        ShownShell fixture;
        QVERIFY(fixture.show());
        CorvaneSpikeApp &app = fixture.app;

        QCOMPARE(app.windowTitle(), QStringLiteral("Corvane LLM-OS v6.4"));
        CorvaneMainShell &shell = *app.shell();
        CorvaneMainShellState &state = shell.state();
        QVERIFY(state.isShown());
        // The first frame shows the staging deck, not the chat tab.
        QCOMPARE(shell.shownTabPage(), static_cast<int>(ShellTab::StagingDeck));

        auto *topBar = shell.findChild<ShellTopBar *>();
        QVERIFY(topBar);
        const QList<QPushButton *> buttons = topBar->findChildren<QPushButton *>();
        // With as many buttons as tabs and a button found for every index below, each button must
        // carry a different tab index.
        QCOMPARE(buttons.size(), kShellTabCount);
        for (int tab = 0; tab < kShellTabCount; ++tab)
        {
            QPushButton *button = nullptr;
            // Finds the button by its index property, so the test does not depend on the order in
            // which findChildren lists them.
            for (QPushButton *candidate : buttons)
            {
                if (candidate->property(ShellTopBar::kTabIndexProperty).toInt() == tab)
                    button = candidate;
            }
            QVERIFY(button);
            // Undoes the doubling that a button text needs before comparing it with the plain
            // label. text() returns a copy, so the button itself is not changed.
            QCOMPARE(button->text().replace(QStringLiteral("&&"), QStringLiteral("&")),
                     shellTabLabel(static_cast<ShellTab>(tab)));
            // A real click on the button; state, page and checked mark are compared right after
            // it, so the switch must happen within the click.
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(state.tabIndex, tab);
            QCOMPARE(shell.shownTabPage(), tab);
            QVERIFY(button->isChecked());

            const QImage picture = app.grab().toImage();
            // The picture is measured in device pixels and the widget in logical ones: at a ratio
            // of 1.5, a window 1000 wide gives a picture 1500 wide.
            QCOMPARE(picture.size(), app.size() * app.devicePixelRatio());
            const QString path = m_screenshotDir + QStringLiteral("/shell-tab-%1.png").arg(tab);
            QVERIFY2(picture.save(path), qPrintable(path));
        }
    }

    // A button shows "&" only when its text doubles it: a single one is
    // taken as a shortcut mark and vanishes. Every button and chip of every
    // tab, in the states that change their texts.
    void everyButtonShowsItsAmpersands()
    {
        ShownShell fixture;
        QVERIFY(fixture.show());
        CorvaneSpikeApp &app = fixture.app;
        CorvaneMainShellState &state = app.shell()->state();
        QStringList literalAmpersands;
        // Checks the buttons visible at this moment and collects their doubled texts for the
        // search at the end. A failing QVERIFY2 leaves just this lambda, not the test.
        const auto check = [&](const QString &where) {
            for (const QAbstractButton *button : app.findChildren<QAbstractButton *>())
            {
                // Skips buttons on hidden pages; the loop below brings each tab to the front in
                // turn.
                if (!button->isVisibleTo(&app))
                    continue;
                QString text = button->text();
                if (text.contains(u"&&"_s))
                    literalAmpersands << text;
                // With the pairs removed, an "&" that is left was a single one: "A && B" passes,
                // "A & B" fails.
                text.remove(u"&&"_s);
                QVERIFY2(!text.contains(u'&'), qPrintable(where + u": "_s + button->text()));
            }
        };
        // Goes through four states, model loaded or not and hub list full or not, and visits every
        // tab in each.
        for (const bool modelLoaded : {false, true})
        {
            state.loadedModel = modelLoaded ? std::optional(LoadedModelInfo{.filePath = u"/m/tiny.gguf"_s}) : std::nullopt;
            for (const bool showAll : {false, true})
            {
                state.hubExpanded = true;
                state.hubShowAll = showAll;
                for (int tab = 0; tab < kShellTabCount; ++tab)
                {
                    state.setTabIndex(tab);
                    // The fields above are plain assignments that notify nobody, so the views
                    // learn of them through this call.
                    state.requestUpdate();
                    // Lets the event loop run, so that work queued by the update is done before
                    // the texts are read.
                    QTest::qWait(10);
                    check(u"tab %1, model %2, show all %3"_s.arg(tab).arg(modelLoaded).arg(showAll));
                    // Ends the test after a failure inside the lambda, which would otherwise go on
                    // through the remaining tabs and states.
                    if (QTest::currentTestFailed())
                        return;
                }
            }
        }
        // The texts that hold one: the tab button, the deck link chip, the
        // hub's show/hide toggle, the rig scan button, a ring pod chip.
        for (const QString &expected : {u"LIVE MoE && VESKO CHAT"_s, u"FLIGHT DECK && CARTRIDGES"_s,
                                        u"Shards && Catalog"_s, u"Shards && Remote Catalog"_s, u"SCAN RIG && RECOMMEND"_s,
                                        u"Vesko && MoE"_s})
        {
            // Without this the test would also pass if no button held an ampersand. It looks for a
            // part of the text, as a button may show more around it.
            const bool seen = std::ranges::any_of(literalAmpersands, [&](const QString &t) { return t.contains(expected); });
            QVERIFY2(seen, qPrintable(expected));
        }
    }

    void anIndexOutsideTheTabsShowsTheRing()
    {
        ShownShell fixture(QSize{});
        QVERIFY(fixture.show());
        CorvaneSpikeApp &app = fixture.app;
        // One index above the range and one below it; neither may leave the window without a page.
        app.shell()->state().setTabIndex(7);
        QCOMPARE(app.shell()->shownTabPage(), static_cast<int>(ShellTab::Ring));
        app.shell()->state().setTabIndex(-1);
        QCOMPARE(app.shell()->shownTabPage(), static_cast<int>(ShellTab::Ring));
    }

    // A change syncs the shown tab at once and the hidden ones on later
    // turns of the event loop: they follow it all the same.
    void aChangeReachesTheHiddenTabsToo()
    {
        ShownShell fixture(QSize{});
        QVERIFY(fixture.show());
        CorvaneSpikeApp &app = fixture.app;
        CorvaneMainShellState &state = app.shell()->state();
        state.setTabIndex(static_cast<int>(ShellTab::StagingDeck));
        state.statusBanner = u"Set while the deck is shown"_s;
        state.requestUpdate();
        // Searches inside the chat tab, which is hidden while the deck is shown.
        auto *banner = app.shell()->chatTab()->findChild<QLabel *>(u"statusBanner"_s);
        QVERIFY(banner);
        // Polls while the event loop runs, since the hidden tab is synced on a later turn; a plain
        // comparison here could come too early.
        QTRY_COMPARE(banner->text(), u"Set while the deck is shown"_s);
        // The deck is still in front, so the text arrived without the chat tab being opened.
        QCOMPARE(app.shell()->shownTabPage(), static_cast<int>(ShellTab::StagingDeck));
    }

    void removingTheViewTearsTheShellDown()
    {
        // Uses the fakes directly instead of the fixture, because the window has to be deleted
        // before the log is read. The fakes outlive it and keep the log.
        FakeServices fakes;
        auto *app = new CorvaneSpikeApp(fakes.services());
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app));
        delete app;
        QVERIFY(fakes.log.calls.contains(QStringLiteral("worker.dispose")));
        // Closing down may reach the worker along more than one path, but it must be disposed
        // once.
        QCOMPARE(fakes.log.calls.count(QStringLiteral("worker.dispose")), 1);
    }

    // Long texts wrap inside the window at every width: the deck's status
    // line (a memory reclaim's result), a notice (a launcher error) and the
    // chat's banner (a failed download), which can also be closed.
    void longTextsStayInsideTheWindow_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("1600x1000") << 1600 << 1000;
        QTest::newRow("1366x768") << 1366 << 768;
        QTest::newRow("1024x700") << 1024 << 700;
    }
    void longTextsStayInsideTheWindow()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        ShownShell fixture({width, height});
        QVERIFY(fixture.show());
        CorvaneSpikeApp &app = fixture.app;
        CorvaneMainShell &shell = *app.shell();
        CorvaneMainShellState &state = shell.state();
        // A wrapped label needs more height the narrower it is. It fits when it has at least the
        // height its text takes at its present width, and is no narrower than its minimum.
        const auto fitsItsText = [](const QLabel *label) {
            return label->isVisible() && label->height() >= label->heightForWidth(label->width())
                && label->width() >= label->minimumSizeHint().width();
        };
        // Moves the widget's rectangle into window coordinates first, since its own position is
        // relative to its parent.
        const auto insideTheWindow = [&app](const QWidget *widget) {
            const QRect shown(widget->mapTo(&app, QPoint(0, 0)), widget->size());
            return app.rect().contains(shown);
        };
        // Each size gets its own files, for example long-texts-1366x768-deck.png.
        const QString picturePrefix = m_screenshotDir + u"/long-texts-%1x%2-"_s.arg(width).arg(height);

        // Set while the deck is shown, as a reply from the host is.
        state.setTabIndex(1);
        state.requestUpdate();
        // Lays the deck out with its earlier text first, so the long one has to make a finished
        // layout grow.
        QCoreApplication::processEvents();
        state.stagingStatus = u"Reclaimed 1.4 GB of RAM: the disks were synced and the kernel was asked to drop "
                              u"clean page cache and compact memory (no privileges for more); 21.3 of 24.0 GB "
                              u"are free now, 6.8 GB of it for the models."_s;
        state.requestUpdate();
        auto *status = shell.findChild<QLabel *>(u"stagingStatus"_s);
        QVERIFY(status);
        // The label gets its new height in a later layout pass, so this polls; the message gives
        // the actual and the needed height.
        QTRY_VERIFY2(fitsItsText(status), qPrintable(u"%1 high for %2"_s.arg(status->height()).arg(
                                              status->heightForWidth(status->width()))));

        emit state.noticeRequested(u"Environment launcher error: could not open /home/user/.local/share/CorvaneOS/"
                                   u"models with the desktop's file manager: xdg-open found no application for "
                                   u"inode/directory and no browser to fall back to."_s,
                                   3000);
        auto *notice = shell.findChild<QLabel *>(u"shellNotice"_s);
        QVERIFY(notice);
        QTRY_VERIFY(notice->isVisible());
        // Saved before the position is checked, so a failure there still leaves a picture to look
        // at.
        QVERIFY(app.grab().toImage().save(picturePrefix + u"deck.png"_s));
        QVERIFY2(insideTheWindow(notice), qPrintable(u"notice at %1,%2 %3x%4"_s.arg(notice->x()).arg(notice->y())
                                                      .arg(notice->width()).arg(notice->height())));
        QVERIFY(fitsItsText(notice));

        state.statusBanner = u"Host huggingface.co not found \u2014 this machine seems to be offline; the download "
                             u"stopped after 13 tries. Check the network connection, then tap DOWNLOAD to resume "
                             u"where it stopped."_s;
        // The banner belongs to the chat tab, so that tab has to be in front before the banner can
        // count as visible.
        state.setTabIndex(0);
        state.requestUpdate();
        auto *banner = shell.findChild<QLabel *>(u"statusBanner"_s);
        QVERIFY(banner);
        QTRY_VERIFY(banner->isVisible());
        QVERIFY(app.grab().toImage().save(picturePrefix + u"chat.png"_s));
        QTRY_VERIFY(fitsItsText(banner));
        QVERIFY(insideTheWindow(banner));
        auto *close = shell.findChild<QAbstractButton *>(u"closeBannerButton"_s);
        QVERIFY(close && close->isVisible());
        // Beside the text, not over it.
        QVERIFY(close->mapTo(&app, QPoint(0, 0)).x() >= banner->mapTo(&app, QPoint(banner->width(), 0)).x());
        QVERIFY(insideTheWindow(close));
        QTest::mouseClick(close, Qt::LeftButton);
        // The click clears the state at once, while the label disappears with a later sync, hence
        // the polling on the next line.
        QVERIFY(!state.statusBanner);
        QTRY_VERIFY(!banner->isVisible());
    }

private:
    // Set once in initTestCase and read by the tests that save pictures.
    QString m_screenshotDir;
};

QTEST_MAIN(TestShellWindow)
#include "testshellwindow.moc"
