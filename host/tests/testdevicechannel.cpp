/*
 * Checks how method names and arguments sent over the device channel are understood. One table
 * sends names through a fixture and looks only at the kind of reply, so spelling, case and blanks
 * all count. The next tests compare the statistics payload under its three names and send
 * arguments of the wrong shape. The last two skip the channel and call the request readers
 * directly, because a reply does not show which values were read from the arguments.
 */
#include <QCoreApplication>
#include <QTest>

#include "channel/devicechannel.h"
#include "channel/devicerequests.h"
#include "embed/devicechannelnames.h"
#include "mock/channelfixture.h"

using Embed::MethodResult;
using Kind = Embed::MethodResult::Kind;

// QFETCH and addColumn carry values through Qt's meta-type system, so the enum has to be known
// there to serve as a table column.
Q_DECLARE_METATYPE(Embed::MethodResult::Kind)

class TestDeviceChannel final : public QObject
{
    Q_OBJECT

private slots:
    void dispatchByExactName_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<Kind>("kind");

        // Both aliases are taken from the functions that define them, so this table keeps working
        // if their text changes.
        QTest::newRow("stats alias") << Embed::deviceStatsAlias() << Kind::Success;
        QTest::newRow("stats short alias") << Embed::deviceStatsShortAlias() << Kind::Success;
        QTest::newRow("readSystemStats") << "readSystemStats" << Kind::Success;
        QTest::newRow("verifyTeePulseOx") << "verifyTeePulseOx" << Kind::Success;
        for (const char *name : {"setKeepActive", "writeNotepad", "readNotepad", "speakText", "stopTts",
                                 "pollAdbCommand", "writeAdbResult", "launchHostEnvironment"})
            QTest::newRow(name) << name << Kind::Success;
        // Names the host never serves.
        QTest::newRow("capitalised") << "ReadSystemStats" << Kind::NotImplemented;
        // A name is not trimmed before it is looked up: one blank at the end is enough to miss.
        QTest::newRow("trailing blank") << "readSystemStats " << Kind::NotImplemented;
        QTest::newRow("prefix") << "readSystem" << Kind::NotImplemented;
        QTest::newRow("empty") << "" << Kind::NotImplemented;
        // These names are expected to answer NotImplemented, which is a different kind from a
        // method that ran and reported a failure in its payload.
        for (const char *name : {"convertToPdfAndSave", "listCorvaneOsFiles", "openOfflineHtmlPreview",
                                 "closeOfflineHtmlPreview"})
            QTest::newRow(name) << name << Kind::NotImplemented;
    }

    void dispatchByExactName()
    {
        QFETCH(QString, method);
        QFETCH(Kind, kind);
        // A new fixture for each row keeps one method's effects on the fake services out of the
        // next row.
        ChannelFixture fixture;
        QCOMPARE(fixture.call(method).kind, kind);
    }

    void statsNamesGiveTheSameMap()
    {
        ChannelFixture fixture;
        const QVariant plain = fixture.call(QStringLiteral("readSystemStats")).value;
        // Ties the map to the fake's own folder first. Without this, three equally empty maps
        // would pass the two comparisons below.
        QCOMPARE(plain.toMap().value(QStringLiteral("sandboxDir")).toString(), fixture.fake.sandboxRoot);
        QCOMPARE(fixture.call(Embed::deviceStatsAlias()).value, plain);
        QCOMPARE(fixture.call(Embed::deviceStatsShortAlias()).value, plain);
        // Types survive the wire: the thread count is an int32, byte counts int64.
        QCOMPARE(plain.toMap().value(QStringLiteral("cpuThreads")).typeId(), QMetaType::Int);
        // The type id is compared rather than the number, because toLongLong() would also convert
        // an int32 and hide a narrowed field.
        QCOMPARE(plain.toMap().value(QStringLiteral("totalRamBytes")).typeId(), QMetaType::LongLong);
    }

    // Arguments of the wrong shape never turn into errors: the method runs
    // with its defaults and answers in its payload.
    void badArgumentShapesStillSucceed_data()
    {
        QTest::addColumn<QVariant>("arguments");
        // An invalid QVariant stands for a call that passes no arguments at all.
        QTest::newRow("none") << QVariant();
        QTest::newRow("list") << QVariant(QVariantList {1, 2});
        QTest::newRow("number") << QVariant(7);
        QTest::newRow("text") << QVariant(QStringLiteral("x"));
        QTest::newRow("map of junk") << QVariant(QVariantMap {{QStringLiteral("active"), 1}});
    }

    void badArgumentShapesStillSucceed()
    {
        QFETCH(QVariant, arguments);
        ChannelFixture fixture;
        const MethodResult stats = fixture.call(Embed::deviceStatsAlias(), arguments);
        QCOMPARE(stats.kind, Kind::Success);
        // The size is pinned at 15 keys, so adding or dropping a statistic means changing this
        // number too.
        QCOMPARE(stats.value.toMap().size(), 15);
        const MethodResult pulse = fixture.call(QStringLiteral("verifyTeePulseOx"), arguments);
        QCOMPARE(pulse.kind, Kind::Success);
        const QVariantMap reading = pulse.value.toMap();
        QCOMPARE(reading.value(QStringLiteral("bpm")).toDouble(), 68.4);
        QCOMPARE(reading.value(QStringLiteral("spo2")).toDouble(), 98.8);
        QCOMPARE(reading.value(QStringLiteral("perfusion")).toDouble(), 3.15);
        // Only the form of the tag is checked, eight lowercase hex digits, so its value may differ
        // between calls.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$"))
                    .match(reading.value(QStringLiteral("tagHex")).toString()).hasMatch());
    }

    void argumentsAreTypedStrictly()
    {
        const auto keepActive = [](const QVariant &arguments) {
            return ReadKeepActiveRequest(DeviceArguments(arguments)).active;
        };
        QCOMPARE(keepActive(QVariantMap {{QStringLiteral("active"), true}}), true);
        // QVariant::toBool() would turn 1, and the text "true" below, into true. Getting false
        // here shows that the stored type is checked and nothing is converted.
        QCOMPARE(keepActive(QVariantMap {{QStringLiteral("active"), 1}}), false);
        QCOMPARE(keepActive(QVariantMap {{QStringLiteral("active"), qlonglong(1)}}), false);
        QCOMPARE(keepActive(QVariantMap {{QStringLiteral("active"), QStringLiteral("true")}}), false);
        QCOMPARE(keepActive(QVariantMap {{QStringLiteral("active"), QVariant()}}), false);
        QCOMPARE(keepActive(QVariantMap {{QStringLiteral("Active"), true}}), false);
        // A list is not a map, so there is no key to find and the default false remains.
        QCOMPARE(keepActive(QVariantList {true}), false);

        // Each field is judged alone: the number in spokenText becomes an empty string while
        // rawText keeps its value.
        const NotepadWriteRequest notepad = ReadNotepadWriteRequest(DeviceArguments(
            QVariantMap {{QStringLiteral("rawText"), QStringLiteral("raw")}, {QStringLiteral("spokenText"), 5}}));
        QCOMPARE(notepad.rawText, QStringLiteral("raw"));
        QCOMPARE(notepad.spokenText, QString());

        QCOMPARE(ReadSpeakRequest(DeviceArguments(QVariantMap {{QStringLiteral("text"), QStringLiteral("hi")}})).text,
                 QStringLiteral("hi"));
        QCOMPARE(ReadAdbResultRequest(DeviceArguments(QVariant())).json, QString());
    }

    void launchArgumentsPreferTheLaterKey()
    {
        // With no arguments the target falls back to explorer, which is also what a target of the
        // wrong type gives at the end of this test.
        LaunchRequest request = ReadLaunchRequest(DeviceArguments(QVariant()));
        QCOMPARE(request.target, QStringLiteral("explorer"));
        QCOMPARE(request.command, QString());
        QCOMPARE(request.enable, false);

        // QVariantMap sorts its keys, so the order written here has no effect. The reader itself
        // ranks command above customCmd and enable above enableBoot, giving "second" and true.
        request = ReadLaunchRequest(DeviceArguments(QVariantMap {
            {QStringLiteral("target"), QStringLiteral("custom")},
            {QStringLiteral("customCmd"), QStringLiteral("first")},
            {QStringLiteral("command"), QStringLiteral("second")},
            {QStringLiteral("enableBoot"), false},
            {QStringLiteral("enable"), true},
        }));
        QCOMPARE(request.target, QStringLiteral("custom"));
        QCOMPARE(request.command, QStringLiteral("second"));
        QCOMPARE(request.enable, true);

        // A later key of the wrong type does not override the earlier one.
        request = ReadLaunchRequest(DeviceArguments(QVariantMap {
            {QStringLiteral("customCmd"), QStringLiteral("first")},
            {QStringLiteral("command"), 3},
            {QStringLiteral("enableBoot"), true},
            {QStringLiteral("enable"), QStringLiteral("no")},
            {QStringLiteral("target"), 1},
        }));
        // The number 3 under command is passed over, so customCmd still supplies "first"; in the
        // same way enableBoot's true outlives the text under enable.
        QCOMPARE(request.command, QStringLiteral("first"));
        QCOMPARE(request.enable, true);
        QCOMPARE(request.target, QStringLiteral("explorer"));
    }
};

// Creates only a QCoreApplication, so this test needs no display. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestDeviceChannel)
#include "testdevicechannel.moc"
