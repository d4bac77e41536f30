// The small pieces under the worker: the string scramble, text reads from
// native buffers, typed message reads and command defaults, reply numbers.
#include <cmath>
#include <limits>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "worker/companionpaths.h"
#include "worker/g72str.h"
#include "worker/messagevalues.h"
#include "worker/nativeheap.h"
#include "worker/replynumbers.h"
#include "g72scramble.h"
#include "g72storedtexts.h"
#include "worker/workercommands.h"
#include "worker/workerprotocol.h"

// Qt Test runs the private slots in declaration order and feeds the rows of a _data slot to the
// slot of the same name. A failed check returns from the current function only, so the remaining
// rows and slots still run.
class TestWorkerBasics final : public QObject
{
    Q_OBJECT

private slots:
    void scrambleRoundTrip_data();
    void scrambleRoundTrip();
    void storedNamesHaveTheirLengths();
    void hostAndUiBuildTheSameChannelName();
    void malformedStoredBytesGiveReplacementCharacters();
    void readCString_data();
    void readCString();
    void typedReads();
    void commandDefaults();
    void replyNumbers_data();
    void replyNumbers();
    void companionFolderIsPrivate();
};

void TestWorkerBasics::scrambleRoundTrip_data()
{
    QTest::addColumn<int>("length");
    // Around the table's length of 72, where positions wrap.
    for (int n : {0, 1, 71, 72, 73, 150})
        QTest::addRow("%d bytes", n) << n;
}

// Encodes with the scrambler from g72scramble.h and decodes with g72Str, so the two must stay
// exact inverses: changing the scheme on one side alone breaks this test.
void TestWorkerBasics::scrambleRoundTrip()
{
    QFETCH(int, length);
    std::vector<std::uint8_t> clear;
    // The clear text cycles through the lowercase letters, so byte 25 is 'z' and byte 26 is 'a'
    // again. Plain ASCII reads the same as Latin-1 and as UTF-8, which lets the comparison below
    // use fromLatin1.
    for (int i = 0; i < length; ++i)
        clear.push_back(static_cast<std::uint8_t>('a' + (i % 26)));

    const std::string stored = G72::scrambleBytes(clear);
    QCOMPARE(stored.size(), clear.size());
    // Copied byte by byte because the scrambler returns a std::string while the decoder is given
    // unsigned bytes.
    const std::vector<std::uint8_t> storedBytes(stored.begin(), stored.end());
    QCOMPARE(g72Str(storedBytes), QString::fromLatin1(reinterpret_cast<const char *>(clear.data()), length));
    if (length > 72)
    {
        // Equal clear bytes 72 positions apart must not give equal stored bytes
        // (the position terms keep the table's wrap from showing).
        QVERIFY(stored[0] != stored[72] || stored[1] != stored[73]);
    }
}

void TestWorkerBasics::storedNamesHaveTheirLengths()
{
    // Lengths the host and the shell rely on; the names must be plain
    // identifiers because they cross the channel and key the replies.
    const QRegularExpression identifier(QStringLiteral("^[A-Za-z][A-Za-z0-9_./]*$"));
    const struct
    {
        QString text;
        // Counted in UTF-16 units, which equals the byte count here because the identifier pattern
        // admits only ASCII.
        qsizetype length;
    } rows[] = {
        {g72Str(G72::Stored::kDeviceChannelName), 29},
        {g72Str(G72::Stored::kStatsMethodAlias), 19},
        {g72Str(G72::Stored::kStatsMethodShortAlias), 15},
        {WorkerKey::residentMb(), 17},
        {WorkerKey::streamedMb(), 17},
        {WorkerKey::zeroStallPct(), 14},
    };
    // Names already checked. Some rows share a length, such as the two of 17, so the length check
    // alone would not notice one name standing in for another; as reply keys, equal names would
    // overwrite each other in the map.
    QStringList seen;
    for (const auto &row : rows)
    {
        QCOMPARE(row.text.size(), row.length);
        QVERIFY2(identifier.match(row.text).hasMatch(), qPrintable(row.text));
        QVERIFY(!seen.contains(row.text));
        seen.append(row.text);
    }
}

// Compares the two decoding routes for the names both sides use. If they differed by one
// character, the host would register a name that the UI does not call.
void TestWorkerBasics::hostAndUiBuildTheSameChannelName()
{
    // The host links the plain C++ part; the UI decodes through g72Str.
    QCOMPARE(QString::fromStdString(G72::deviceChannelName()), g72Str(G72::Stored::kDeviceChannelName));
    QCOMPARE(QString::fromStdString(G72::statsMethodAlias()), g72Str(G72::Stored::kStatsMethodAlias));
    QCOMPARE(QString::fromStdString(G72::statsMethodShortAlias()), g72Str(G72::Stored::kStatsMethodShortAlias));
}

void TestWorkerBasics::malformedStoredBytesGiveReplacementCharacters()
{
    // 0xC3 opens a two-byte UTF-8 sequence and nothing follows it, so the decoder must keep "ok"
    // and put one U+FFFD in place of the lone byte.
    const std::vector<std::uint8_t> clear = {'o', 'k', 0xC3}; // a cut two-byte sequence
    const std::string stored = G72::scrambleBytes(clear);
    const std::vector<std::uint8_t> storedBytes(stored.begin(), stored.end());
    QCOMPARE(g72Str(storedBytes), QStringLiteral("ok\uFFFD"));
    // No bytes give an empty string, not a replacement character.
    QCOMPARE(g72Str({}), QString());
}

void TestWorkerBasics::readCString_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QString>("expected");
    // The explicit size of 7 keeps the bytes after the NUL in the array; without it QByteArray
    // would stop at "abc" and the row would not show that the tail is ignored.
    QTest::newRow("stops at the NUL") << QByteArray("abc\0def", 7) << 7 << QStringLiteral("abc");
    QTest::newRow("NUL first") << QByteArray("\0abc", 4) << 4 << QString();
    // The capacity of 4 is smaller than the 6 bytes present, so the read has to end at the bound
    // without finding a terminator.
    QTest::newRow("no NUL within capacity") << QByteArray("abcdef", 6) << 4 << QStringLiteral("abcd");
    // The literal is split after \xff because a hex escape takes every hex digit that follows, and
    // the letter b is one.
    QTest::newRow("malformed UTF-8") << QByteArray("a\xff" "b\0", 4) << 4 << QStringLiteral("a\uFFFDb");
    // Capacity 3 covers x, E2 and 82 but not the closing AC. The unfinished sequence gives one
    // U+FFFD for each of its two bytes, so the result has three characters.
    QTest::newRow("cut multi-byte at capacity") << QByteArray("x\xe2\x82\xac", 4) << 3 << QStringLiteral("x\uFFFD\uFFFD");
}

void TestWorkerBasics::readCString()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, capacity);
    QFETCH(QString, expected);
    // The leading :: is needed: inside this class the plain name finds the test slot, which hides
    // the free function.
    QCOMPARE(::readCString(bytes.constData(), static_cast<std::size_t>(capacity)), expected);
}

void TestWorkerBasics::typedReads()
{
    using namespace MessageValues;
    const auto key = QLatin1StringView("k");
    // Builds a message holding just the tested key, so each check below depends on one value and
    // its fallback.
    const auto with = [](const QVariant &v) { return QVariantMap {{QStringLiteral("k"), v}}; };

    // Integers: wrong types and NaN fall back; doubles are cut and saturated.
    QCOMPARE(readInteger({}, key, 7), 7);
    // A key that is present with an invalid QVariant counts as missing, and a numeric string is
    // not parsed: "12" gives the fallback 7, not 12.
    QCOMPARE(readInteger(with(QVariant()), key, 7), 7);
    QCOMPARE(readInteger(with(QStringLiteral("12")), key, 7), 7);
    QCOMPARE(readInteger(with(12), key, 7), 12);
    QCOMPARE(readInteger(with(qint64(1) << 40), key, 7), qint64(1) << 40);
    // Doubles are cut toward zero, not rounded or floored: 2048.9 gives 2048 and -2.9 gives -2.
    QCOMPARE(readInteger(with(2048.9), key, 7), 2048);
    QCOMPARE(readInteger(with(-2.9), key, 7), -2);
    // The range has to be checked before the conversion, since casting a double that does not fit
    // into an integer is undefined in C++.
    QCOMPARE(readInteger(with(1e300), key, 7), std::numeric_limits<qint64>::max());
    QCOMPARE(readInteger(with(-1e300), key, 7), std::numeric_limits<qint64>::min());
    QCOMPARE(readInteger(with(std::nan("")), key, 7), 7);
    // QVariant itself would convert true to 1, so the reader has to look at the stored type to
    // reach the fallback.
    QCOMPARE(readInteger(with(true), key, 7), 7);

    QCOMPARE(readNumber(with(3), key, 0.5), 3.0);
    QCOMPARE(readNumber(with(std::nan("")), key, 0.5), 0.5);
    QCOMPARE(readBool(with(1), key, true), true);
    QCOMPARE(readBool(with(false), key, true), false);
    QCOMPARE(readString(with(5), key, QStringLiteral("d")), QStringLiteral("d"));
    QVERIFY(!readOptionalString(with(QVariant()), key).has_value());
    // An empty string that was sent stays a value, unlike the null variant above, so callers can
    // tell "sent empty" from "not sent".
    QCOMPARE(readOptionalString(with(QString()), key).value_or(QStringLiteral("x")), QString());

    QCOMPARE(readStringList(with(QStringList {"a", "b"}), key), (QStringList {"a", "b"}));
    QCOMPARE(readStringList(with(QVariantList {"a", "b"}), key), (QStringList {"a", "b"}));
    // One item of the wrong type rejects the whole list. Dropping just that item would shift the
    // later ones, which matters for lists read side by side, such as roles and contents.
    QCOMPARE(readStringList(with(QVariantList {"a", 2}), key, {"f"}), QStringList {"f"});
}

void TestWorkerBasics::commandDefaults()
{
    // Holds no field that the commands read, so each value checked below comes from the defaults
    // in the command structs. Changing a default there means changing it here.
    const QVariantMap bare {{QStringLiteral("cmd"), QStringLiteral("x")}};

    const LoadCommand load = LoadCommand::fromMessage(bare);
    QCOMPARE(load.nCtx, 4096);
    QCOMPARE(load.nThreads, 8);
    QCOMPARE(load.odirectMode, 2);
    QCOMPARE(load.hotCacheMb, 0);
    // Optional fields have no default text; absence itself is the answer.
    QVERIFY(!load.autoProxyPath);

    QCOMPARE(LoadProxyCommand::fromMessage(bare).nCtx, 6144);

    const GenerateCommand gen = GenerateCommand::fromMessage(bare);
    QCOMPARE(gen.autoRoute, true);
    QCOMPARE(gen.fromCameraMath, false);
    QCOMPARE(gen.evictProxyAfterBurst, true);
    QCOMPARE(gen.streamTokens, false);
    QCOMPARE(gen.temperature, 0.4);
    QCOMPARE(gen.maxNewTokens, 384);
    QCOMPARE(gen.modelLoaded, true);

    const GenerateVeskoCommand vesko = GenerateVeskoCommand::fromMessage(bare);
    QCOMPARE(vesko.nThreads, 8);
    QCOMPARE(vesko.temperature, 0.35);
    QVERIFY(!vesko.reconcilerName);

    const OpenAiCompleteCommand api = OpenAiCompleteCommand::fromMessage(bare);
    QCOMPARE(api.requestId, QStringLiteral("req_0"));
    QCOMPARE(api.roles, QStringList {QStringLiteral("user")});
    QCOMPARE(api.contents, QStringList {QStringLiteral("Hello")});
    QCOMPARE(api.requestedModel, QStringLiteral("corvane-coder"));
    QCOMPARE(api.temperature, 0.2);
    QCOMPARE(api.maxTokens, 2048);

    // Values that arrive as JSON numbers (doubles) are taken as integers.
    const OpenAiCompleteCommand fromHttp = OpenAiCompleteCommand::fromMessage(
        {{QStringLiteral("maxTokens"), 512.0}, {QStringLiteral("nThreads"), QStringLiteral("many")}});
    QCOMPARE(fromHttp.maxTokens, 512);
    // The text "many" is not a number, so the thread count keeps its default of 8 and the rest of
    // the message is still used.
    QCOMPARE(fromHttp.nThreads, 8);
}

// Each row gives one double and both of its readings. The flag turns on at 0.5, so 0.49999 is off,
// and -2.5 is off although it rounds to a nonzero number. NaN reads as 0 and off.
void TestWorkerBasics::replyNumbers_data()
{
    QTest::addColumn<double>("slot");
    QTest::addColumn<qint64>("rounded");
    QTest::addColumn<bool>("flag");
    QTest::newRow("2.5") << 2.5 << qint64(3) << true;
    QTest::newRow("-2.5") << -2.5 << qint64(-3) << false;
    QTest::newRow("0.49999") << 0.49999 << qint64(0) << false;
    QTest::newRow("0.5") << 0.5 << qint64(1) << true;
    QTest::newRow("1e300") << 1e300 << std::numeric_limits<qint64>::max() << true;
    QTest::newRow("-1e300") << -1e300 << std::numeric_limits<qint64>::min() << false;
    QTest::newRow("NaN") << std::nan("") << qint64(0) << false;
}

void TestWorkerBasics::replyNumbers()
{
    QFETCH(double, slot);
    QFETCH(qint64, rounded);
    QFETCH(bool, flag);
    // Ties go away from zero, so 2.5 gives 3 and -2.5 gives -3; rounding ties to even would give 2
    // and -2.
    QCOMPARE(ReplyNumbers::roundHalfAway(slot), rounded);
    QCOMPARE(ReplyNumbers::isFlag(slot), flag);
}

void TestWorkerBasics::companionFolderIsPrivate()
{
    QTemporaryDir dir;
    // Has to be set before the first CompanionPaths call, so that the folders land in the
    // temporary directory and not in the user's real data folder. It stays set for the rest of the
    // process.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
    const QString root = dir.path() + QStringLiteral("/corvane-companion");
    QCOMPARE(CompanionPaths::dataFolder(), root);
    QCOMPARE(CompanionPaths::spoolFile(), root + QStringLiteral("/adb_bridge/corvane_brain_spool.tmp"));
    QCOMPARE(CompanionPaths::modelsFolder(), root + QStringLiteral("/models"));

    QVERIFY(CompanionPaths::ensureFolder(CompanionPaths::spoolFolder()));
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // The root is checked as well as the folder asked for, because parents created on the way must
    // be just as private.
    for (const QString &folder : {root, CompanionPaths::spoolFolder()})
    {
        const QFileInfo info(folder);
        QVERIFY(info.isDir());
        // On Unix Qt also reports the current user's own access through the User bits, so they are
        // masked out first. What remains must equal the owner bits exactly: mode 0700 passes,
        // while 0755 leaves group and other bits and fails.
        QCOMPARE(info.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser), ownerOnly);
    }
    QVERIFY(CompanionPaths::ensureFolder(CompanionPaths::spoolFolder())); // existing folders are fine
}

// Runs without an application object, so tests added here cannot rely on an event loop.
QTEST_APPLESS_MAIN(TestWorkerBasics)
#include "testworkerbasics.moc"
