#include <QDir>
#include <QPushButton>
#include <QTest>

#include "embed/project.h"
#include "embed/uiengine.h"
#include "embed/viewcontroller.h"

// The built module, loaded the way the host loads it: the entry contract
// holds, the entry installs the root view with the shell's four tabs, and
// removing the view tears the shell down without a crash.
class TestModuleEntry final : public QObject
{
    Q_OBJECT

private slots:
    void entryInstallsTheRootViewWithItsTabs()
    {
        Embed::Project project;
        project.modulePath = QStringLiteral(CORVANE_MODULE_PATH);
        project.entryArguments = {"--ignored"};
        QString error;
        auto controller = Embed::ViewController::create(project, QSize(1360, 880), &error);
        QVERIFY2(controller, qPrintable(error));
        QVERIFY2(controller->runEntry(&error), qPrintable(error));

        QWidget *root = controller->engine()->rootView();
        QVERIFY(root);
        QCOMPARE(root->metaObject()->className(), "CorvaneSpikeApp");
        QCOMPARE(root->windowTitle(), QStringLiteral("Corvane LLM-OS v6.4"));

        QWidget *view = controller->view();
        view->resize(1360, 880);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        // The four tab buttons of the top bar carry their tab number.
        int tabButtons = 0;
        for (const QPushButton *button : root->findChildren<QPushButton *>())
            tabButtons += button->property("corvaneTabIndex").isValid() ? 1 : 0;
        QCOMPARE(tabButtons, 4);

        const QString dir = QStringLiteral(CORVANE_BUILD_DIR "/screenshots");
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(view->grab().save(dir + QStringLiteral("/module-root.png")));

        controller.reset();
    }
};

QTEST_MAIN(TestModuleEntry)
#include "testmoduleentry.moc"
