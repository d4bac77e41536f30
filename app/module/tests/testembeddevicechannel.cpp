/*
 * Checks the device channel end to end, with a real messenger between the shell's channel and a
 * host-side handler. Calls go out through invokeMethod, the handler answers by method name, and
 * the replies are collected once the event loop turns. Each test builds its own messenger first,
 * so that it outlives both channels that point to it.
 */
#include <QSignalSpy>
#include <QTest>

#include "embed/binarymessenger.h"
#include "embed/devicechannelnames.h"
#include "embed/methodchannel.h"
#include "embeddevicechannel.h"

// The shell's device channel against a host-side channel on one messenger:
// the three outcomes arrive as the shell's replies, and a reply to a channel
// that is gone is dropped.
class TestEmbedDeviceChannel final : public QObject
{
    Q_OBJECT

private slots:
    void repliesKeepTheirKind()
    {
        Embed::BinaryMessenger messenger;
        Embed::MethodChannel host(&messenger, Embed::deviceChannelName());
        host.setMethodCallHandler([](const Embed::MethodCall &call, std::unique_ptr<Embed::MethodResultSink> sink) {
            if (call.method == QStringLiteral("readNotepad"))
                sink->success(QStringLiteral("note"));
            else if (call.method == QStringLiteral("broken"))
                sink->error(QStringLiteral("E1"), QStringLiteral("bad"));
            else
                sink->notImplemented();
        });

        EmbedDeviceChannel channel(&messenger);
        QList<DeviceReply> replies;
        // The last name matches no branch of the handler and so draws the not-implemented answer.
        // The checks below go by index, so they also require the replies to arrive in the order of
        // the calls.
        for (const char *method : {"readNotepad", "broken", "verifyNothing"})
            channel.invokeMethod(QLatin1String(method), QVariant(), [&](const DeviceReply &r) { replies << r; });
        // Replies come from the event loop, so this keeps it turning until all three are in or the
        // wait times out.
        QTRY_COMPARE(replies.size(), 3);
        QVERIFY(replies[0].isSuccess());
        QCOMPARE(replies[0].value.toString(), QStringLiteral("note"));
        QCOMPARE(replies[1].kind, DeviceReply::Kind::Error);
        QCOMPARE(replies[1].errorCode, QStringLiteral("E1"));
        QCOMPARE(replies[2].kind, DeviceReply::Kind::NotImplemented);
    }

    void repliesAfterTheChannelIsGoneAreDropped()
    {
        Embed::BinaryMessenger messenger;
        Embed::MethodChannel host(&messenger, Embed::deviceChannelName());
        host.setMethodCallHandler([](const Embed::MethodCall &, std::unique_ptr<Embed::MethodResultSink> sink) {
            sink->success(true);
        });
        int calls = 0;
        {
            // The inner scope destroys the channel before the event loop has run, while its reply
            // is still outstanding.
            EmbedDeviceChannel channel(&messenger);
            channel.invokeMethod(QStringLiteral("setKeepActive"), QVariant(), [&](const DeviceReply &) { ++calls; });
        }
        // Gives a late reply time to be delivered; without turning the loop the count would be 0
        // whether or not replies are dropped.
        QTest::qWait(50);
        QCOMPARE(calls, 0);
    }
};

QTEST_MAIN(TestEmbedDeviceChannel)
#include "testembeddevicechannel.moc"
