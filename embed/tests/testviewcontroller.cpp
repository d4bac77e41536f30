/*
 * Loads UI modules through ViewController and checks what a host sees at each step. The first test
 * follows one module from create through the method-call handler, runEntry and two frames to
 * destruction. The second provokes three failures: a missing library, a library without entry
 * symbols and an entry that returns an error. Both build their Project with testProject and read
 * the reason for a failure from an error string passed by pointer. Frame counts are compared only
 * after drainEvents has pumped the event loop.
 */
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <memory>

#include "embed/devicechannelnames.h"
#include "embed/methodchannel.h"
#include "embed/uiengine.h"
#include "embed/viewcontroller.h"

namespace
{
    Embed::Project testProject(const QByteArrayList &arguments)
    {
        Embed::Project project;
        project.modulePath = QStringLiteral(CORVANE_TEST_UI_MODULE);
        project.entryArguments = arguments;
        return project;
    }

    void drainEvents()
    {
        // Handling one event can post another, so a single pass may not be enough; ten passes let
        // such chains settle and never wait on an empty queue.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }
}

class TestViewController final : public QObject
{
    Q_OBJECT

private slots:
    // Loading, the entry call, the UI's call to the host and the first frame,
    // in the order the host drives them.
    void runsTheModule()
    {
        QString error;
        std::unique_ptr<Embed::ViewController> controller = Embed::ViewController::create(
            testProject({"one", "two words"}), QSize(300, 200), &error);
        QVERIFY2(controller, qPrintable(error));
        QVERIFY(controller->engine() && controller->view());

        Embed::MethodChannel host(controller->engine()->messenger(), Embed::deviceChannelName());
        QString calledMethod;
        // Registered before runEntry, so a call the module makes during its entry already finds a
        // handler.
        host.setMethodCallHandler([&calledMethod](const Embed::MethodCall &call,
                                                  std::unique_ptr<Embed::MethodResultSink> result) {
            calledMethod = call.method;
            result->success(QVariantMap {{QStringLiteral("sandboxDir"), QStringLiteral("/tmp/x")}});
        });

        // Both callbacks count into this one variable, so the expected values below are running
        // totals: 0, 1, 1, 2.
        int frames = 0;
        controller->engine()->setNextFrameCallback([&frames]() { ++frames; });
        drainEvents();
        QCOMPARE(frames, 0);   // the entry has not run: no frame yet

        QVERIFY2(controller->runEntry(&error), qPrintable(error));
        QWidget *root = controller->engine()->rootView();
        QVERIFY(root);
        QCOMPARE(root->parentWidget(), controller->view());
        // The argument with a space shows that the list arrives entry by entry, neither joined nor
        // split again.
        QCOMPARE(root->property("entryArguments").toStringList(),
                 (QStringList {QStringLiteral("one"), QStringLiteral("two words")}));

        drainEvents();
        QCOMPARE(frames, 1);
        QCOMPARE(calledMethod, Embed::deviceStatsAlias());
        // The module leaves the reply it received in properties of its root widget; that is how
        // the test sees the handler's result come back.
        QCOMPARE(root->property("replyKind").toInt(), static_cast<int>(Embed::MethodResult::Kind::Success));
        QCOMPARE(root->property("replyValue").toMap().value(QStringLiteral("sandboxDir")).toString(),
                 QStringLiteral("/tmp/x"));

        // One-shot: nothing more without a new callback; a forced redraw lets a
        // callback set after the first frame run.
        controller->engine()->forceRedraw();
        drainEvents();
        QCOMPARE(frames, 1);
        controller->engine()->setNextFrameCallback([&frames]() { ++frames; });
        controller->engine()->forceRedraw();
        drainEvents();
        QCOMPARE(frames, 2);

        // QPointer turns null when its widget is destroyed, so it can be tested after the reset,
        // when the plain root pointer would dangle.
        QPointer<QWidget> rootGuard(root);
        controller.reset();
        QVERIFY(!rootGuard);   // the view took the module's root with it
    }

    void reportsWhyAModuleCannotRun()
    {
        QString error;
        Embed::Project missing = testProject({});
        missing.modulePath = QStringLiteral("/nonexistent/data/libapp.so");
        QVERIFY(!Embed::ViewController::create(missing, QSize(10, 10), &error));
        QVERIFY2(error.contains(QLatin1String("does not exist")), qPrintable(error));

        // A library that is not a UI module: the embedding library itself.
        Embed::Project notAModule = testProject({});
        notAModule.modulePath = QStringLiteral(CORVANE_BUILD_DIR "/bin/libcorvane_embed.so");
        // Emptied so that the text checked next must come from this create call.
        error.clear();
        QVERIFY(!Embed::ViewController::create(notAModule, QSize(10, 10), &error));
        QVERIFY2(error.contains(QLatin1String("entry symbols")), qPrintable(error));

        // The module itself loads, so create succeeds; the failure appears only when the entry
        // runs, and its code ends up in the message.
        std::unique_ptr<Embed::ViewController> failing =
            Embed::ViewController::create(testProject({"--fail-entry"}), QSize(10, 10), &error);
        QVERIFY(failing);
        QVERIFY(!failing->runEntry(&error));
        QVERIFY2(error.contains(QLatin1String("code 3")), qPrintable(error));
    }
};

QTEST_MAIN(TestViewController)
#include "testviewcontroller.moc"
