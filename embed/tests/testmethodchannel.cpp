/*
 * Tests method calls between two channels that share a messenger and a channel name, one acting as
 * host and one as UI. Calls and replies travel through the event loop, so a test sends, checks
 * where useful that nothing has arrived yet, drains the loop and then looks at the outcome. The
 * cases cover successful replies, errors, missing handlers, late answers, unreadable data and a
 * messenger that has gone.
 */
#include <QCoreApplication>
#include <QTest>

#include <memory>
#include <optional>

#include "embed/binarymessenger.h"
#include "embed/methodchannel.h"

using Embed::MethodResult;

namespace
{
    const QString ChannelName = QStringLiteral("test/channel");

    // Runs the event loop until the posted call and its posted reply are through.
    void drainEvents()
    {
        // A fixed number of passes with no test for completion, so a reply that a handler holds
        // back is simply still missing afterwards.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }

    // Returns an empty optional if no reply came while draining. The callback writes to a local
    // variable, so use this only where the answer arrives before the function returns; tests with
    // later answers keep their own variable.
    std::optional<MethodResult> call(Embed::MethodChannel &channel, const QString &method, const QVariant &arguments)
    {
        std::optional<MethodResult> outcome;
        channel.invokeMethod(method, arguments, [&outcome](const MethodResult &result) { outcome = result; });
        drainEvents();
        return outcome;
    }
}

class TestMethodChannel final : public QObject
{
    Q_OBJECT

private slots:
    void roundTripKeepsTypes()
    {
        // Declared before the channels, so it is destroyed after them.
        Embed::BinaryMessenger messenger;
        Embed::MethodChannel host(&messenger, ChannelName);
        Embed::MethodChannel ui(&messenger, ChannelName);
        host.setMethodCallHandler([](const Embed::MethodCall &call, std::unique_ptr<Embed::MethodResultSink> result) {
            // The type name is taken on the host side, after the argument has crossed the channel.
            // It therefore shows what the handler received, not what the reply's own encoding made
            // of it.
            result->success(QVariantMap {{QStringLiteral("method"), call.method},
                                         {QStringLiteral("type"), call.arguments.toMap().value(QStringLiteral("v")).typeName()}});
        });

        const std::optional<MethodResult> reply = call(ui, QStringLiteral("ping"), QVariantMap {{QStringLiteral("v"), 1}});
        QVERIFY(reply);
        QCOMPARE(reply->kind, MethodResult::Kind::Success);
        QCOMPARE(reply->value.toMap().value(QStringLiteral("method")).toString(), QStringLiteral("ping"));
        QCOMPARE(reply->value.toMap().value(QStringLiteral("type")).toString(), QStringLiteral("int"));
    }

    void outcomesWithoutSuccess()
    {
        Embed::BinaryMessenger messenger;
        Embed::MethodChannel ui(&messenger, ChannelName);

        // No handler at all.
        std::optional<MethodResult> reply = call(ui, QStringLiteral("x"), QVariant());
        QVERIFY(reply);
        QCOMPARE(reply->kind, MethodResult::Kind::NotImplemented);

        // Held by pointer so that the test can destroy the host channel halfway through and look
        // at what remains.
        auto host = std::make_unique<Embed::MethodChannel>(&messenger, ChannelName);
        host->setMethodCallHandler([](const Embed::MethodCall &call, std::unique_ptr<Embed::MethodResultSink> result) {
            if (call.method == QLatin1String("error"))
                result->error(QStringLiteral("E1"), QStringLiteral("went wrong"));
            else if (call.method == QLatin1String("twice"))
            {
                // Only the first answer counts. The caller below must see the value 1 and a single
                // reply, with the 2 discarded.
                result->success(1);
                result->success(2);
            }
            // Any other call drops its sink unanswered.
        });

        reply = call(ui, QStringLiteral("error"), QVariant());
        QCOMPARE(reply->kind, MethodResult::Kind::Error);
        QCOMPARE(reply->errorCode, QStringLiteral("E1"));
        QCOMPARE(reply->errorMessage, QStringLiteral("went wrong"));

        reply = call(ui, QStringLiteral("dropped"), QVariant());
        // Destroying a sink without an answer still produces a reply, so a caller is not left
        // waiting by a handler that forgot it.
        QVERIFY(reply);
        QCOMPARE(reply->kind, MethodResult::Kind::NotImplemented);

        int replies = 0;
        // Counts the replies itself, because call() would keep just the last one and hide a second
        // delivery.
        ui.invokeMethod(QStringLiteral("twice"), QVariant(), [&replies](const MethodResult &result) {
            ++replies;
            QCOMPARE(result.value, QVariant(1));
        });
        drainEvents();
        QCOMPARE(replies, 1);

        // The host's channel removes its handler when it goes.
        host.reset();
        // Once the handler is gone, a call for "error" gets the same outcome as one made before
        // any handler existed.
        QVERIFY(!messenger.hasMessageHandler(ChannelName));
        QCOMPARE(call(ui, QStringLiteral("error"), QVariant())->kind, MethodResult::Kind::NotImplemented);
    }

    // The handler is looked up when the call is delivered, not when it is sent. A lookup at
    // sending time would find none here and answer NotImplemented instead of "seen".
    void handlerIsFoundAtDelivery()
    {
        Embed::BinaryMessenger messenger;
        Embed::MethodChannel ui(&messenger, ChannelName);
        std::optional<MethodResult> reply;
        ui.invokeMethod(QStringLiteral("early"), QVariant(), [&reply](const MethodResult &result) { reply = result; });

        // Registered after the call was sent but before the loop ran.
        Embed::MethodChannel host(&messenger, ChannelName);
        host.setMethodCallHandler([](const Embed::MethodCall &, std::unique_ptr<Embed::MethodResultSink> result) {
            result->success(QStringLiteral("seen"));
        });
        QVERIFY(!reply);   // nothing is delivered synchronously
        drainEvents();
        QVERIFY(reply);
        QCOMPARE(reply->value, QVariant(QStringLiteral("seen")));
    }

    // A handler may keep its sink and answer after it has returned. Moving the sink into the outer
    // pointer keeps it alive; letting it die in the handler would send NotImplemented, as the
    // dropped call in outcomesWithoutSuccess() shows.
    void answersMayComeLater()
    {
        Embed::BinaryMessenger messenger;
        Embed::MethodChannel host(&messenger, ChannelName);
        Embed::MethodChannel ui(&messenger, ChannelName);
        std::unique_ptr<Embed::MethodResultSink> parked;
        host.setMethodCallHandler([&parked](const Embed::MethodCall &, std::unique_ptr<Embed::MethodResultSink> result) {
            parked = std::move(result);
        });

        std::optional<MethodResult> reply;
        ui.invokeMethod(QStringLiteral("slow"), QVariant(), [&reply](const MethodResult &result) { reply = result; });
        drainEvents();
        QVERIFY(parked);
        QVERIFY(!reply);

        // The answer is posted as well, so the loop has to be drained a second time before the
        // caller sees 42.
        parked->success(42);
        drainEvents();
        QVERIFY(reply);
        QCOMPARE(reply->value, QVariant(42));
    }

    void unreadableCallsAndArguments()
    {
        Embed::BinaryMessenger messenger;
        Embed::MethodChannel host(&messenger, ChannelName);
        bool handlerRan = false;
        host.setMethodCallHandler([&handlerRan](const Embed::MethodCall &, std::unique_ptr<Embed::MethodResultSink> result) {
            handlerRan = true;
            result->success();
        });

        std::optional<QByteArray> raw;
        // Sent through the messenger directly, because a channel would encode a proper call. The
        // byte 0e is no known type tag, so no method name can be read: the handler stays untouched
        // and the sender gets an empty reply.
        messenger.send(ChannelName, QByteArray::fromHex("0e"), [&raw](const QByteArray &reply) { raw = reply; });
        drainEvents();
        QVERIFY(raw);
        QVERIFY(raw->isEmpty());
        QVERIFY(!handlerRan);

        Embed::MethodChannel ui(&messenger, ChannelName);
        std::optional<MethodResult> reply;
        // The codec has no form for a QPointF, so the call fails on the sending side with an error
        // result instead of reaching the host's handler.
        ui.invokeMethod(QStringLiteral("m"), QVariant(QPointF(1, 2)), [&reply](const MethodResult &result) { reply = result; });
        QVERIFY(!reply);   // a failure, too, comes from the event loop
        drainEvents();
        QVERIFY(reply);
        QCOMPARE(reply->errorCode, QStringLiteral("encode_failed"));
    }

    // A channel may outlive its messenger. A call made then still gets its callback, with an error
    // and from the event loop, so callers need no separate path for an immediate failure.
    void noMessengerFailsLater()
    {
        auto messenger = std::make_unique<Embed::BinaryMessenger>();
        Embed::MethodChannel ui(messenger.get(), ChannelName);
        messenger.reset();
        std::optional<MethodResult> reply;
        ui.invokeMethod(QStringLiteral("m"), QVariant(), [&reply](const MethodResult &result) { reply = result; });
        QVERIFY(!reply);
        drainEvents();
        QVERIFY(reply);
        QCOMPARE(reply->errorCode, QStringLiteral("no_messenger"));
    }
};

// The posted calls need an application object and its event loop, but no test needs a display.
QTEST_GUILESS_MAIN(TestMethodChannel)
#include "testmethodchannel.moc"
