#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include "channel/devicehandlers.h"
#include "embed/uiengine.h"
#include "mock/fakehostservices.h"
#include "settings/hostsettings.h"
#include "window/hostwindow.h"
#include "window/windowgeometry.h"

namespace
{
    Embed::Project projectWith(const QString &modulePath)
    {
        Embed::Project project = Embed::Project::inDataFolder(QStringLiteral("data"), {"one", "two words"});
        project.modulePath = modulePath;
        return project;
    }

    const QString Title = QStringLiteral("CorvaneOS test");
}

class TestHostWindow final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_configDir.isValid());
    }

    // The start-up path with a real module: hidden until the UI's first
    // frame, then shown at the scaled size with the UI inside, and the UI's
    // first call to the host answered.
    void showsTheModuleOnItsFirstFrame()
    {
        FakeHostServices fake;
        const HostServices services = fake.Services();
        DeviceHandlers handlers(services);
        HostSettings settings(m_configDir.filePath(QStringLiteral("none.ini")));
        HostWindow window(projectWith(QStringLiteral(CORVANE_TEST_UI_MODULE)), settings, handlers);

        QVERIFY2(window.CreateNativeWindow(Title, QPoint(40, 30), QSize(1360, 880)), qPrintable(window.LoadError()));
        QVERIFY(!window.isVisible());
        QTRY_VERIFY(window.isVisible());

        // As asked where the screen has room, else fitted inside its area.
        const QRect available = window.screen()->availableGeometry();
        const QRect asked(40, 30, 1360, 880);
        const bool room = available.contains(asked.marginsAdded(QMargins(0, 0, 8, 8)));
        QCOMPARE(window.geometry(), room ? asked : FitWindowRect(asked, available));
        QVERIFY(available.contains(window.geometry()));
        if (available.width() == 1366)
            QCOMPARE(window.geometry(), QRect(8, 32, 1350, 728));
        const qreal ratio = window.windowHandle()->devicePixelRatio();
        QCOMPARE(window.GetPixelRect(), ScaleWindowRect(window.geometry().topLeft(), window.size(), 96.0 * ratio));
        if (qFuzzyCompare(ratio, 1.5))
            QCOMPARE(window.GetPixelRect(), QRect(60, 45, 2040, 1320));

        QWidget *root = window.ViewController()->engine()->rootView();
        QVERIFY(root);
        QVERIFY(window.isAncestorOf(root));
        QCOMPARE(root->property("entryArguments").toStringList(),
                 (QStringList {QStringLiteral("one"), QStringLiteral("two words")}));
        QTRY_VERIFY(root->property("replyKind").isValid());
        QCOMPARE(root->property("replyKind").toInt(), static_cast<int>(Embed::MethodResult::Kind::Success));
        QCOMPARE(root->property("replyValue").toMap().value(QStringLiteral("sandboxDir")).toString(), fake.sandboxRoot);

        // Closing shuts the view down (the module's widgets go with it).
        QPointer<QWidget> rootGuard(root);
        window.close();
        QVERIFY(!rootGuard);
        QVERIFY(!window.ViewController());
    }

    void saysSoWhenTheModuleIsMissing()
    {
        FakeHostServices fake;
        const HostServices services = fake.Services();
        DeviceHandlers handlers(services);
        HostSettings settings(m_configDir.filePath(QStringLiteral("none.ini")));
        HostWindow window(projectWith(m_configDir.filePath(QStringLiteral("data/libapp.so"))), settings, handlers);

        QVERIFY(!window.CreateNativeWindow(Title, QPoint(40, 30), QSize(1360, 880)));
        QVERIFY2(window.LoadError().contains(QLatin1String("libapp.so")), qPrintable(window.LoadError()));
        QVERIFY(!window.isVisible());
    }

    void aFailingEntryIsAFailure()
    {
        FakeHostServices fake;
        const HostServices services = fake.Services();
        DeviceHandlers handlers(services);
        HostSettings settings(m_configDir.filePath(QStringLiteral("none.ini")));
        Embed::Project project = projectWith(QStringLiteral(CORVANE_TEST_UI_MODULE));
        project.entryArguments = {"--fail-entry"};
        HostWindow window(project, settings, handlers);
        QVERIFY(!window.CreateNativeWindow(Title, QPoint(40, 30), QSize(1360, 880)));
        QVERIFY(window.LoadError().contains(QLatin1String("code 3")));
        QVERIFY(!window.ViewController());
    }

private:
    QTemporaryDir m_configDir;
};

QTEST_MAIN(TestHostWindow)
#include "testhostwindow.moc"
