#include <algorithm>

#include <QAbstractButton>
#include <QDir>
#include <QPushButton>
#include <QTest>

#include "shell/state/corvanemainshellstate.h"
#include "shell/views/corvanemainshell.h"
#include "shell/views/corvanespikeapp.h"
#include "shell/views/shelltabs.h"
#include "shell/views/shelltopbar.h"
#include "mock/fakeservices.h"

using namespace Qt::Literals::StringLiterals;

// The shell window under the offscreen platform: it opens on the staging
// deck, switches tabs from the top bar, and each tab is saved as a picture
// into the build folder for a person to look at.
class TestShellWindow final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_screenshotDir = QStringLiteral(CORVANE_BUILD_DIR "/screenshots");
        QVERIFY(QDir().mkpath(m_screenshotDir));
    }

    void showsEachTabAndSavesItsPicture()
    {
        FakeServices fakes;
        CorvaneSpikeApp app(fakes.services());
        app.resize(1360, 880);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));

        QCOMPARE(app.windowTitle(), QStringLiteral("Corvane LLM-OS v6.4"));
        CorvaneMainShell &shell = *app.shell();
        CorvaneMainShellState &state = shell.state();
        QVERIFY(state.isShown());
        // The first frame shows the staging deck, not the chat tab.
        QCOMPARE(shell.shownTabPage(), static_cast<int>(ShellTab::StagingDeck));

        auto *topBar = shell.findChild<ShellTopBar *>();
        QVERIFY(topBar);
        const QList<QPushButton *> buttons = topBar->findChildren<QPushButton *>();
        QCOMPARE(buttons.size(), kShellTabCount);
        for (int tab = 0; tab < kShellTabCount; ++tab)
        {
            QPushButton *button = nullptr;
            for (QPushButton *candidate : buttons)
            {
                if (candidate->property(ShellTopBar::kTabIndexProperty).toInt() == tab)
                    button = candidate;
            }
            QVERIFY(button);
            QCOMPARE(button->text().replace(QStringLiteral("&&"), QStringLiteral("&")),
                     shellTabLabel(static_cast<ShellTab>(tab)));
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(state.tabIndex, tab);
            QCOMPARE(shell.shownTabPage(), tab);
            QVERIFY(button->isChecked());

            const QImage picture = app.grab().toImage();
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
        FakeServices fakes;
        CorvaneSpikeApp app(fakes.services());
        app.resize(1360, 880);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        CorvaneMainShellState &state = app.shell()->state();
        QStringList literalAmpersands;
        const auto check = [&](const QString &where) {
            for (const QAbstractButton *button : app.findChildren<QAbstractButton *>())
            {
                if (!button->isVisibleTo(&app))
                    continue;
                QString text = button->text();
                if (text.contains(u"&&"_s))
                    literalAmpersands << text;
                text.remove(u"&&"_s);
                QVERIFY2(!text.contains(u'&'), qPrintable(where + u": "_s + button->text()));
            }
        };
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
                    state.requestUpdate();
                    QTest::qWait(10);
                    check(u"tab %1, model %2, show all %3"_s.arg(tab).arg(modelLoaded).arg(showAll));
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
            const bool seen = std::ranges::any_of(literalAmpersands, [&](const QString &t) { return t.contains(expected); });
            QVERIFY2(seen, qPrintable(expected));
        }
    }

    void anIndexOutsideTheTabsShowsTheRing()
    {
        FakeServices fakes;
        CorvaneSpikeApp app(fakes.services());
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        app.shell()->state().setTabIndex(7);
        QCOMPARE(app.shell()->shownTabPage(), static_cast<int>(ShellTab::Ring));
        app.shell()->state().setTabIndex(-1);
        QCOMPARE(app.shell()->shownTabPage(), static_cast<int>(ShellTab::Ring));
    }

    void removingTheViewTearsTheShellDown()
    {
        FakeServices fakes;
        auto *app = new CorvaneSpikeApp(fakes.services());
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app));
        delete app;
        QVERIFY(fakes.log.calls.contains(QStringLiteral("worker.dispose")));
        QCOMPARE(fakes.log.calls.count(QStringLiteral("worker.dispose")), 1);
    }

private:
    QString m_screenshotDir;
};

QTEST_MAIN(TestShellWindow)
#include "testshellwindow.moc"
