#include <QDir>
#include <QPushButton>
#include <QTest>

#include "shell/state/corvanemainshellstate.h"
#include "shell/views/corvanemainshell.h"
#include "shell/views/corvanespikeapp.h"
#include "shell/views/shelltabs.h"
#include "shell/views/shelltopbar.h"
#include "mock/fakeservices.h"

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
