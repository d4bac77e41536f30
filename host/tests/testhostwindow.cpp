/*
 * Runs the host window around a real UI module and checks what reaches the screen. Each case
 * builds the fake services, the device handlers over them, the settings and last the window, which
 * takes the settings and handlers. CreateNativeWindow loads the module and returns false with a
 * LoadError on failure; showing happens later from the event loop, so visibility is polled. The
 * picker cases then call the handler directly, find Qt's dialog among the window's children, and
 * read the answer back through the reply sink.
 */
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QScreen>
#include <QTreeView>

#include "channel/devicehandlers.h"
#include "driverkit.h"
#include "embed/standardmethodcodec.h"
#include "services/linux/qtmodelfilepicker.h"
#include "embed/uiengine.h"
#include "mock/fakehostservices.h"
#include "settings/hostsettings.h"
#include "window/hostwindow.h"
#include "window/windowgeometry.h"

namespace
{
    Embed::Project projectWith(const QString &modulePath)
    {
        // The second argument holds a space, so a start-up path that joined the arguments and
        // split them again would hand the module three instead of two.
        Embed::Project project = Embed::Project::inDataFolder(QStringLiteral("data"), {"one", "two words"});
        project.modulePath = modulePath;
        return project;
    }

    const QString Title = QStringLiteral("CorvaneOS test");

    // The host window with the real model file picker and fakes for the rest.
    struct PickerHost
    {
        // The services and handlers are built first, by their member initialisers, because members
        // are constructed in declaration order. Moving window above settings or handlers would
        // pass it objects that do not exist yet.
        explicit PickerHost(const QTemporaryDir &configDir)
            : settings(configDir.filePath(QStringLiteral("none.ini")))
            , window(projectWith(QStringLiteral(CORVANE_TEST_UI_MODULE)), settings, handlers)
        {
        }

        FakeHostServices fake;
        QtModelFilePicker picker;
        // The list is positional: the real picker takes the twelfth of thirteen places and the one
        // fake object fills the other twelve.
        const HostServices services {fake, fake, fake, fake, fake, fake, fake, fake, fake, fake, fake, picker, fake};
        DeviceHandlers handlers {services};
        HostSettings settings;
        // Declared last, so it is destroyed first, while the settings and handlers it was given
        // still exist.
        HostWindow window;
    };
}

class TestHostWindow final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure in initTestCase makes Qt Test skip the test functions, so none runs with a
        // settings path in a folder that could not be created.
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
        // The 8 pixels are spare room to the right and below. The asked window ends at x 1400 and
        // y 910, so the area must reach 1408 and 918: 1920 x 1080 has room, 1366 x 768 does not.
        const bool room = available.contains(asked.marginsAdded(QMargins(0, 0, 8, 8)));
        QCOMPARE(window.geometry(), room ? asked : FitWindowRect(asked, available));
        QVERIFY(available.contains(window.geometry()));
        // Literal numbers check FitWindowRect itself, which the comparison above takes as given.
        // On a 1366 x 768 area that leaves 8 pixels on each side (8 + 1350 + 8), 32 above and 8
        // below (32 + 728 + 8).
        if (available.width() == 1366)
            QCOMPARE(window.geometry(), QRect(8, 32, 1350, 728));
        const qreal ratio = window.windowHandle()->devicePixelRatio();
        // Qt's geometry is in logical pixels. 96 times the ratio is the DPI, so a ratio of 1.5
        // gives 144 and turns 40, 30, 1360, 880 into 60, 45, 2040, 1320.
        QCOMPARE(window.GetPixelRect(), ScaleWindowRect(window.geometry().topLeft(), window.size(), 96.0 * ratio));
        if (qFuzzyCompare(ratio, 1.5))
            QCOMPARE(window.GetPixelRect(), QRect(60, 45, 2040, 1320));

        QWidget *root = window.ViewController()->engine()->rootView();
        QVERIFY(root);
        QVERIFY(window.isAncestorOf(root));
        QCOMPARE(root->property("entryArguments").toStringList(),
                 (QStringList {QStringLiteral("one"), QStringLiteral("two words")}));
        // A property that was not set reads as an invalid QVariant, so this waits for the module
        // to record the reply. Reading the kind too early would turn no answer into 0.
        QTRY_VERIFY(root->property("replyKind").isValid());
        QCOMPARE(root->property("replyKind").toInt(), static_cast<int>(Embed::MethodResult::Kind::Success));
        QCOMPARE(root->property("replyValue").toMap().value(QStringLiteral("sandboxDir")).toString(), fake.sandboxRoot);

        // Closing shuts the view down (the module's widgets go with it).
        QPointer<QWidget> rootGuard(root);
        // Both checks follow without running the event loop, so close() itself has to destroy the
        // view. The QPointer turns null when its widget is deleted; root dangles from then on.
        window.close();
        QVERIFY(!rootGuard);
        QVERIFY(!window.ViewController());
    }

    // The model file picker over the host window: Qt's own dialog, modal
    // to the window, answered when it closes while the loop runs on.
    void pickerDialogOpensOverTheWindow_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("typed path") << true;
        QTest::newRow("cancelled") << false;
    }

    void pickerDialogOpensOverTheWindow()
    {
        QFETCH(bool, accept);
        QTemporaryDir models;
        // The name mixes a space, an accent, a curly quote, a Chinese character and an emoji that
        // takes two UTF-16 units, so a lossy conversion between the name field and the reply
        // changes the path compared at the end.
        const QString chosen = models.filePath(QStringLiteral("Modèle ’q' \u4e2d \U0001F916.gguf"));
        QFile file(chosen);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        PickerHost host(m_configDir);
        HostWindow &window = host.window;
        DeviceHandlers &handlers = host.handlers;
        QVERIFY2(window.CreateNativeWindow(Title, QPoint(40, 30), QSize(1360, 880)), qPrintable(window.LoadError()));
        QTRY_VERIFY(window.isVisible());

        // Stays empty until the sink's callback runs, which tells no reply yet apart from a reply
        // that says cancelled.
        std::optional<Embed::MethodResult> reply;
        const Embed::StandardMethodCodec &codec = Embed::StandardMethodCodec::instance();
        handlers.PickLocalGgufFile(DeviceArguments(QVariant()),
                                   std::make_unique<Embed::MethodResultSink>(codec, [&reply, &codec](const QByteArray &bytes) {
                                       reply = codec.decodeEnvelope(bytes);
                                   }));
        // The handler must return while the dialog is still open. A picker that blocked in its own
        // loop would not get here before the dialog was answered.
        QVERIFY(!reply);
        QFileDialog *dialog = window.findChild<QFileDialog *>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Select Local GGUF Model (Official Hugging Face / BYOM)"));
        QCOMPARE(dialog->nameFilters(), (QStringList {QStringLiteral("GGUF model files (*.gguf)"), QStringLiteral("All Files (*)")}));
        QCOMPARE(dialog->selectedNameFilter(), QStringLiteral("GGUF model files (*.gguf)"));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        // Not the host's own folder: the models folder, or home without a sandbox.
        QCOMPARE(dialog->directory().absolutePath(), QDir::homePath());
        const QImage shot = window.grab().toImage();
        QVERIFY(!shot.isNull());
        // Saving does not create folders, so tests must exist under the build folder or this check
        // fails. Both rows write the same file, and the later one stays.
        QVERIFY(dialog->grab().toImage().save(QDir(QStringLiteral(CORVANE_BUILD_DIR)).filePath(QStringLiteral("tests/picker-dialog.png"))));

        if (accept)
        {
            // A user types the file's name into the dialog's name field.
            dialog->setDirectory(models.path());
            // fileNameEdit is the object name inside Qt's own widget dialog. A native platform
            // dialog has no such child, so the lookup would fail with one.
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setFocus();
            DriverKit::typeText(name, QFileInfo(chosen).fileName());
            // Compared before Return is pressed, so a character lost in typing fails here and not
            // as a puzzling path in the reply.
            QCOMPARE(name->text(), QFileInfo(chosen).fileName());
            QTest::keyClick(name, Qt::Key_Return);
        }
        else
            QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(reply.has_value());
        // Cancelling is a successful call too: Escape gives ok false with an empty path, not an
        // error reply.
        QCOMPARE(reply->kind, Embed::MethodResult::Kind::Success);
        QCOMPARE(reply->value.toMap(), (QVariantMap {{QStringLiteral("ok"), accept}, {QStringLiteral("path"), accept ? chosen : QString()}}));
        window.close();
    }

    // The picker's size over windows of the sizes users run: most of the
    // window, never below what shows its columns, never past the screen. Read
    // back from what the display server holds, not only from Qt's record.
    void pickerDialogFitsTheWindow_data()
    {
        QTest::addColumn<QSize>("windowSize");
        QTest::newRow("1024 x 700") << QSize(1024, 700);
        QTest::newRow("1366 x 768") << QSize(1366, 768);
        QTest::newRow("1600 x 1000") << QSize(1600, 1000);
        QTest::newRow("smaller than the least dialog") << QSize(760, 460);
        // Fitted to the screen first: as large a window as the screen holds.
        QTest::newRow("larger than the screen") << QSize(4000, 3000);
    }

    void pickerDialogFitsTheWindow()
    {
        QFETCH(QSize, windowSize);
        PickerHost host(m_configDir);
        HostWindow &window = host.window;
        QVERIFY2(window.CreateNativeWindow(Title, QPoint(0, 0), windowSize), qPrintable(window.LoadError()));
        QTRY_VERIFY(window.isVisible());
        const QRect screenRoom = window.screen()->availableGeometry();
        // The window's frame (none on a bare display server) stands in for the dialog's.
        const QMargins frame(window.geometry().left() - window.frameGeometry().left(),
                             window.geometry().top() - window.frameGeometry().top(),
                             window.frameGeometry().right() - window.geometry().right(),
                             window.frameGeometry().bottom() - window.geometry().bottom());
        // A window that the screen holds with its frame keeps its size.
        if (screenRoom.contains(QRect(QPoint(0, 0), windowSize).marginsAdded(frame)))
            QTRY_COMPARE(window.size(), windowSize);

        host.handlers.PickLocalGgufFile(DeviceArguments(QVariant()),
                                        std::make_unique<Embed::MethodResultSink>(Embed::StandardMethodCodec::instance(),
                                                                                  [](const QByteArray &) {}));
        QFileDialog *dialog = window.findChild<QFileDialog *>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(dialog));

        const QRect room = dialog->screen()->availableGeometry().marginsRemoved(frame);
        const QSize most = window.size() * 0.85;
        // 85 percent of the window, raised to at least 860 x 520, then cut to the screen. With
        // room enough, 1366 x 768 gives 1161 x 653, while 760 x 460 gives 646 x 391 and is raised
        // to 860 x 520. The min is outermost, so a small screen wins over the least size.
        const QSize expected(std::min(std::max(most.width(), 860), room.width()),
                             std::min(std::max(most.height(), 520), room.height()));
        QCOMPARE(dialog->size(), expected);
        // The display server's own window: a grab of it is as large as it is.
        const QPixmap served = dialog->screen()->grabWindow(dialog->winId());
        QCOMPARE(served.size(), expected);
        const QRect outer = dialog->frameGeometry();
        QVERIFY2(screenRoom.contains(outer), qPrintable(QStringLiteral("%1,%2 %3x%4 outside the screen")
                                                           .arg(outer.x()).arg(outer.y()).arg(outer.width()).arg(outer.height())));

        // The file list's columns (name, size, type, date) all fit its view.
        auto *files = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        QVERIFY(files);
        QTRY_VERIFY(files->isVisible());
        const QHeaderView *header = files->header();
        QCOMPARE(header->count(), 4);
        QVERIFY2(header->length() <= files->viewport()->width(),
                 qPrintable(QStringLiteral("columns %1 wide in a view %2 wide").arg(header->length()).arg(files->viewport()->width())));
        // A hidden or zero-width column adds nothing to the header's length and would slip through
        // the check above, so each column is tested by itself.
        for (int column = 0; column < header->count(); ++column)
            QVERIFY2(!header->isSectionHidden(column) && header->sectionSize(column) > 0, qPrintable(QString::number(column)));
        QVERIFY(served.toImage().save(QDir(QStringLiteral(CORVANE_BUILD_DIR))
                                          .filePath(QStringLiteral("tests/picker-%1x%2.png").arg(window.width()).arg(window.height()))));
        dialog->reject();
        window.close();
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
        // Replaces both default arguments. The module file is the working one here, so the failure
        // comes from its entry, and the error must carry the code and leave no view controller
        // behind.
        project.entryArguments = {"--fail-entry"};
        HostWindow window(project, settings, handlers);
        QVERIFY(!window.CreateNativeWindow(Title, QPoint(40, 30), QSize(1360, 880)));
        QVERIFY(window.LoadError().contains(QLatin1String("code 3")));
        QVERIFY(!window.ViewController());
    }

private:
    QTemporaryDir m_configDir;
};

// QTEST_MAIN creates the QApplication that widgets need. The .moc file is included below because a
// Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestHostWindow)
#include "testhostwindow.moc"
