// The session file: its exact bytes, the restore of malformed and edge-case
// files, and the store's atomic, single-flight saves in a temporary sandbox.
#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/jsonreader.h"
#include "filesizelimit.h"
#include "shell/session/chatsessiondocument.h"
#include "shell/session/chatsessionstore.h"
#include "shell/session/chatturnjson.h"
#include "shell/state/corvanemainshellstate.h"
#include "mock/fakeservices.h"
#include "helddecode.h"
#include "turntexttable.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // A file that is missing or cannot be opened reads as empty, just like a file of no bytes. A
    // test that compares two reads should first check that one of them is not empty.
    QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // QVERIFY and QCOMPARE return from the function they stand in, so a failure here marks the
    // test as failed but does not stop the slot that called this helper. The file is closed when
    // it goes out of scope, before the caller goes on.
    void writeAll(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    // Holds the write lock on a file, as a save in flight does.
    class LockHolder
    {
    public:
        // An flock lock needs no write access, so read-only is enough, and the file must exist
        // already.
        explicit LockHolder(const QString &path)
            : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
        {
            // LOCK_NB makes a lock already taken elsewhere fail at once instead of hanging the
            // test. The descriptor is then closed and set to -1, so holds() answers false and the
            // destructor does not close it a second time.
            if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0)
            {
                ::close(m_fd);
                m_fd = -1;
            }
        }
        ~LockHolder()
        {
            // Closing the descriptor also gives up the lock, since no other descriptor refers to
            // the same open file.
            if (m_fd >= 0)
                ::close(m_fd);
        }
        // Two copies would close the same descriptor twice, and the first to go would release the
        // lock under the other.
        LockHolder(const LockHolder &) = delete;
        LockHolder &operator=(const LockHolder &) = delete;
        bool holds() const { return m_fd >= 0; }

    private:
        int m_fd;
    };

    // A shown shell with a temporary sandbox folder and its own store.
    struct Harness
    {
        // The sandbox is pointed at the temporary folder after start() and before the store is
        // built on the state. Each Harness has a folder of its own, so two in one test share no
        // files.
        Harness()
        {
            state = std::make_unique<CorvaneMainShellState>(fakes.services());
            state->start();
            state->sandboxDir = dir.path();
            store = std::make_unique<ChatSessionStore>(*state);
        }

        QString sessionPath() const { return dir.filePath(u"corvane_chat_session.json"_s); }
        QString reportPath() const { return dir.filePath(u"corvane_latest_report.txt"_s); }
        // Starts a restore and runs the event loop until its callback comes. True means that the
        // restore finished, not that it brought back turns: refused and oversized files finish as
        // well.
        bool restore()
        {
            bool finished = false;
            store->restoreChatSession([&] { finished = true; });
            // Long enough for a file near the size cap under the sanitizers.
            return QTest::qWaitFor([&] { return finished; }, 120000);
        }
        // Waits until no save is running or queued, and returns at once if none was started. It
        // does not tell success from failure: a save that could not write settles too, so tests
        // look at the files afterwards.
        bool settle()
        {
            return QTest::qWaitFor([&] { return !store->isSaving(); }, 5000);
        }

        // Members are destroyed in reverse order: the store first, then the state it works on,
        // then the fakes, and the folder with its files last. Moving one of them changes what a
        // closing save can still reach.
        QTemporaryDir dir;
        FakeServices fakes;
        std::unique_ptr<CorvaneMainShellState> state;
        std::unique_ptr<ChatSessionStore> store;
    };

    // Every persisted field of a turn: its key, a value unlike the default,
    // and how to set and read it. decode(encode(turn)) must give each back.
    struct PersistedField
    {
        // Only the pointer is kept, so the key must be a string literal or something else that
        // outlives the table.
        const char *key;
        std::function<void(ChatTurnItem &)> set;
        std::function<QVariant(const ChatTurnItem &)> get;
    };

    // Wraps a field's value so that fields of different types fit into one list. For TurnText the
    // plain overload below is preferred over this template.
    template <typename T>
    QVariant variantOf(const T &value)
    {
        return QVariant::fromValue(value);
    }

    // The text goes in as a QString, so the comparison is about its characters and not about how a
    // TurnText holds them.
    QVariant variantOf(const TurnText &text)
    {
        return text.toString();
    }

    // T is deduced from the member pointer and from the value, and the two must agree exactly.
    // That is why the table writes qint64(-3) and TurnText(...): a bare -3 is an int and would not
    // compile against a qint64 member.
    template <typename T>
    PersistedField field(const char *key, T ChatTurnItem::*member, T value)
    {
        return {key, [member, value](ChatTurnItem &turn) { turn.*member = value; },
                [member](const ChatTurnItem &turn) { return variantOf(turn.*member); }};
    }

    const QList<PersistedField> &persistedFields()
    {
        using T = ChatTurnItem;
        // Built once, on first use. The values are chosen to expose loss: 0.1 + 0.2 needs 17
        // significant digits, the smallest qint64 tests the end of the range, and activeChannels
        // is 0 because its default is 1. The row order matters too, as it is compared with the
        // order of keys in the record.
        static const QList<PersistedField> fields = {
            field("role", &T::role, u"user"_s),
            field("text", &T::text, TurnText(u"\u00e9 \"x\"\n"_s)),
            field("tokPerSec", &T::tokPerSec, 12.25),
            field("odirectMbStreamed", &T::odirectMbStreamed, 1e-3),
            field("odirectMbPerSec", &T::odirectMbPerSec, 0.1 + 0.2),
            field("moeMmapResidentMb", &T::moeMmapResidentMb, 4096.5),
            field("processRssMb", &T::processRssMb, -1.75),
            field("generatedTokens", &T::generatedTokens, qint64(9007199254740993)), // 2^53 + 1: not a double
            field("hotCacheHitPct", &T::hotCacheHitPct, 99.9),
            field("hotCacheUsedMb", &T::hotCacheUsedMb, 204.0),
            field("turnWallSec", &T::turnWallSec, 1.0 / 3.0),
            field("ch6Status", &T::ch6Status, qint64(-3)),
            field("activeChannels", &T::activeChannels, qint64(0)),
            field("totalSweeps", &T::totalSweeps, std::numeric_limits<qint64>::min()),
            field("wasBurstMode", &T::wasBurstMode, true),
        };
        return fields;
    }

    // Gives a turn's values in table order, so that two turns can be compared in one step. A field
    // without a row in the table is not looked at.
    QVariantList persisted(const ChatTurnItem &turn)
    {
        QVariantList values;
        for (const PersistedField &field : persistedFields())
            values.append(field.get(turn));
        return values;
    }

}

// Tests of the format call the encode and decode functions directly. Tests of the store go through
// a Harness, where saves and restores finish later: a test has to call settle() or wait for the
// callback before it looks at the files or the transcript, or else destroy the store, which ends
// the work itself.
class TestChatSession : public QObject
{
    Q_OBJECT

private slots:
    void goldenDocument()
    {
        ChatTurnItem user{.role = u"user"_s, .text = u"Say \"hi\"\n\u00e9\u2603\\"_s};
        // The emoji lies outside the 16-bit range, so QString keeps it as two units. The file must
        // hold it as one character of four UTF-8 bytes, f0 9f 98 80.
        ChatTurnItem answer{.role = u"assistant"_s, .text = u"<think>p</think>Hi\t\U0001F600"_s};
        answer.tokPerSec = 12.5;
        answer.odirectMbStreamed = 3.0;
        answer.generatedTokens = 96;
        // JSON has no notation for NaN or infinity. Both figures are expected as 0.0 in the file,
        // so that it stays valid JSON.
        answer.hotCacheUsedMb = std::numeric_limits<double>::quiet_NaN();
        answer.turnWallSec = std::numeric_limits<double>::infinity();
        answer.ch6Status = 2;
        answer.activeChannels = 4;
        answer.totalSweeps = 24;
        answer.wasBurstMode = true;
        // Key order, spacing and number style are all part of the comparison. Doubles keep a
        // fraction (3.0) while integers have none (96). Quotes, backslashes, line breaks and tabs
        // are escaped, and other characters go out as plain UTF-8.
        const QByteArray expected =
            "{\"savedAtMs\":1765800000123,\"messages\":["
            "{\"role\":\"user\",\"text\":\"Say \\\"hi\\\"\\n\xc3\xa9\xe2\x98\x83\\\\\",\"tokPerSec\":0.0,"
            "\"odirectMbStreamed\":0.0,\"odirectMbPerSec\":0.0,\"moeMmapResidentMb\":0.0,\"processRssMb\":0.0,"
            "\"generatedTokens\":0,\"hotCacheHitPct\":0.0,\"hotCacheUsedMb\":0.0,\"turnWallSec\":0.0,"
            "\"ch6Status\":0,\"activeChannels\":1,\"totalSweeps\":0,\"wasBurstMode\":false},"
            "{\"role\":\"assistant\",\"text\":\"<think>p</think>Hi\\t\xf0\x9f\x98\x80\",\"tokPerSec\":12.5,"
            "\"odirectMbStreamed\":3.0,\"odirectMbPerSec\":0.0,\"moeMmapResidentMb\":0.0,\"processRssMb\":0.0,"
            "\"generatedTokens\":96,\"hotCacheHitPct\":0.0,\"hotCacheUsedMb\":0.0,\"turnWallSec\":0.0,"
            "\"ch6Status\":2,\"activeChannels\":4,\"totalSweeps\":24,\"wasBurstMode\":true}]}";
        // The time is passed in, which makes the bytes repeatable. Encoding returns an optional;
        // if it failed, the empty default would simply not match.
        QCOMPARE(encodeChatSession({user, answer}, 1765800000123).value_or(QByteArray()), expected);
        QCOMPARE(encodeChatSession({}, 7).value_or(QByteArray()), QByteArray("{\"savedAtMs\":7,\"messages\":[]}"));

        // What is saved comes back as it was (non-finite figures as 0.0).
        const QList<ChatTurnItem> back = decodeChatSession(expected);
        // The size is checked before the list is indexed, because a failed QCOMPARE leaves the
        // slot here.
        QCOMPARE(back.size(), 2);
        QCOMPARE(back[0].text.toString(), user.text.toString());
        QCOMPARE(back[1].text.toString(), answer.text.toString());
        QCOMPARE(back[1].tokPerSec, 12.5);
        QCOMPARE(back[1].totalSweeps, qint64(24));
        QCOMPARE(back[1].wasBurstMode, true);
    }

    void everyFieldSurvivesTheRoundTrip()
    {
        // The table names every key the record writes, in its order.
        const nlohmann::ordered_json record = chatTurnToJson(ChatTurnItem{});
        // ordered_json hands out its keys in the order they were inserted, where the plain json
        // type would sort them by name. Only so can the order be compared with the table's.
        QStringList keys;
        for (const auto &[key, value] : record.items())
            keys.append(QString::fromStdString(key));
        QStringList tableKeys;
        for (const PersistedField &field : persistedFields())
            tableKeys.append(QString::fromLatin1(field.key));
        // A key added to the record without a row in persistedFields() fails here, as does a
        // changed order. A new persisted field therefore needs its row in the same place.
        QCOMPARE(keys, tableKeys);

        // Each field on its own (the others at their defaults), then all at once.
        ChatTurnItem everything{.role = u"assistant"_s, .text = u"x"_s};
        for (const PersistedField &field : persistedFields())
        {
            // A fresh turn for each field, so that a mix-up between two keys cannot be hidden by
            // values set earlier.
            ChatTurnItem turn{.role = u"assistant"_s, .text = u"x"_s};
            field.set(turn);
            field.set(everything);
            // Guards the test itself. If a table value equalled the starting value, a reader that
            // ignored the key would pass the round trip as well. The key is printed on failure to
            // name the row.
            QVERIFY2(persisted(turn) != persisted(ChatTurnItem{.role = u"assistant"_s, .text = u"x"_s}), field.key);
            QCOMPARE(persisted(chatTurnFromJson(chatTurnToJson(turn))), persisted(turn));
        }
        QCOMPARE(persisted(chatTurnFromJson(chatTurnToJson(everything))), persisted(everything));
        // And through the whole document, as the file keeps it.
        const QList<ChatTurnItem> back = decodeChatSession(encodeChatSession({everything, everything}, 5).value());
        // The document holds two equal records and the second is compared, so a reader that
        // handled only the first one properly would be noticed.
        QCOMPARE(back.size(), 2);
        QCOMPARE(persisted(back[1]), persisted(everything));
    }

    // A refused file and a readable one without turns look the same in this table: nothing is
    // restored. refusalReasons is where the two are told apart.
    void restoreTable_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("restored"); // role:text of each turn

        QTest::newRow("empty") << QByteArray() << QStringList();
        QTest::newRow("whitespace only") << QByteArray(" \n\t ") << QStringList();
        // The text is cut inside a record. Nothing is rescued from such a file, not even the part
        // already readable.
        QTest::newRow("truncated") << QByteArray("{\"savedAtMs\":1,\"messages\":[{\"role\":\"user\",\"text\":\"hi")
                                   << QStringList();
        QTest::newRow("not UTF-8") << QByteArray("{\"messages\":[{\"role\":\"user\",\"text\":\"h\xff\"}]}")
                                   << QStringList();
        QTest::newRow("top-level array") << QByteArray("[{\"role\":\"user\",\"text\":\"hi\"}]") << QStringList();
        QTest::newRow("messages an object")
            << QByteArray("{\"messages\":{\"role\":\"user\",\"text\":\"hi\"}}") << QStringList();
        QTest::newRow("messages missing") << QByteArray("{\"savedAtMs\":1}") << QStringList();
        // Null and a missing key both mean an empty session, whereas an object in this place does
        // not count as a list.
        QTest::newRow("messages null") << QByteArray("{\"messages\":null}") << QStringList();
        // The first record is fine and is lost all the same: one value of the wrong type refuses
        // the whole file, so a session is never restored in part.
        QTest::newRow("string tokPerSec fails the whole file")
            << QByteArray("{\"messages\":[{\"role\":\"user\",\"text\":\"a\"},"
                          "{\"role\":\"assistant\",\"text\":\"b\",\"tokPerSec\":\"fast\"}]}")
            << QStringList();
        QTest::newRow("number role fails") << QByteArray("{\"messages\":[{\"role\":1,\"text\":\"a\"}]}")
                                           << QStringList();
        QTest::newRow("string burst flag fails")
            << QByteArray("{\"messages\":[{\"text\":\"a\",\"wasBurstMode\":\"yes\"}]}") << QStringList();
        // The empty record takes the defaults, role "assistant" and an empty text, and is then
        // dropped for its blank text. It does not make the file fail.
        QTest::newRow("record without keys is dropped as blank")
            << QByteArray("{\"messages\":[{},{\"role\":\"user\",\"text\":\"kept\"}]}")
            << QStringList{u"user:kept"_s};
        QTest::newRow("blank texts dropped, system role kept")
            << QByteArray("{\"messages\":[{\"role\":\"assistant\",\"text\":\" \\n\\u3000\"},"
                          "{\"role\":\"system\",\"text\":\"s\"}]}")
            << QStringList{u"system:s"_s};
        // Entries that are not objects are passed over without harm, in contrast to an object
        // holding a value of the wrong type.
        QTest::newRow("non-objects skipped")
            << QByteArray("{\"messages\":[3,\"x\",null,{\"role\":\"user\",\"text\":\"only\"}]}")
            << QStringList{u"user:only"_s};
        // A key holding null is treated as missing: the role becomes "assistant" and the rate
        // keeps its default, where a string in tokPerSec would refuse the file.
        QTest::newRow("missing role and null keys take defaults")
            << QByteArray("{\"messages\":[{\"text\":\"a\",\"role\":null,\"tokPerSec\":null}]}")
            << QStringList{u"assistant:a"_s};
        // Records are read while the file is parsed: those of every
        // top-level "messages" list are turns, in file order, so a file
        // with two lists loses neither.
        QTest::newRow("two messages lists both kept, in order")
            << QByteArray("{\"messages\":[{\"role\":\"user\",\"text\":\"first\"}],\"savedAtMs\":1,"
                          "\"messages\":[{\"role\":\"user\",\"text\":\"second\"},{\"text\":\"third\"}]}")
            << QStringList{u"user:first"_s, u"user:second"_s, u"assistant:third"_s};
        // A second "messages" key that is null neither clears the turns read before it nor refuses
        // the file.
        QTest::newRow("a later null messages key adds none")
            << QByteArray("{\"messages\":[{\"role\":\"user\",\"text\":\"first\"}],\"messages\":null}")
            << QStringList{u"user:first"_s};
        QTest::newRow("an empty list between two")
            << QByteArray("{\"messages\":[{\"text\":\"a\"}],\"messages\":[],\"messages\":[{\"text\":\"b\"}]}")
            << QStringList{u"assistant:a"_s, u"assistant:b"_s};
        // The neighbouring lists lie at the same depth as "messages", so the reader has to go by
        // the key and not by depth alone.
        QTest::newRow("records of another list are not turns")
            << QByteArray("{\"other\":[{\"role\":\"user\",\"text\":\"no\"}],"
                          "\"messages\":[{\"role\":\"user\",\"text\":\"yes\"}],\"after\":[{\"text\":\"no\"}]}")
            << QStringList{u"user:yes"_s};
        // Here the key is right but the depth is not. Neither the list under "meta" nor the one
        // inside a record adds a turn, and the outer record is still read.
        QTest::newRow("a messages list deeper down is not turns")
            << QByteArray("{\"meta\":{\"messages\":[{\"text\":\"no\"}]},\"messages\":[{\"role\":\"user\","
                          "\"text\":\"outer\",\"messages\":[{\"role\":\"user\",\"text\":\"inner\"}]}]}")
            << QStringList{u"user:outer"_s};
        // A list among the records is skipped with all it holds, so the record inside it does not
        // count, and reading goes on properly behind it.
        QTest::newRow("lists among records skipped")
            << QByteArray("{\"messages\":[[{\"role\":\"user\",\"text\":\"in a list\"}],"
                          "{\"role\":\"user\",\"text\":\"kept\"},[],{\"role\":\"user\",\"text\":\"too\"}]}")
            << QStringList{u"user:kept"_s, u"user:too"_s};
        QTest::newRow("escapes decoded")
            << QByteArray("{\"messages\":[{\"role\":\"user\",\"text\":\"\\u00e9\\ud83d\\ude00\\r\\n\\u0000.\"}]}")
            << QStringList{u"user:\u00e9\U0001F600\r\n"_s + QChar(u'\0') + u"."_s};
        QTest::newRow("a text that is an object fails")
            << QByteArray("{\"messages\":[{\"role\":\"user\",\"text\":\"a\"},{\"text\":{\"a\":1}}]}")
            << QStringList();
    }

    // Why a file is refused: a syntax error anywhere wins over a bad record
    // before it; then the document's shape; then the first bad record.
    void refusalReasons_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("reason");
        // One record with a wrong type, placed before or after other errors in the rows below to
        // show which error is reported.
        const QByteArray badRecord = "{\"text\":\"b\",\"tokPerSec\":\"fast\"}";
        // The wrong tokPerSec comes first in the text, but the missing value after the second
        // "text" makes the file invalid JSON, and that is the reason given. The whole text must
        // therefore be parsed before a bad record is reported.
        QTest::newRow("bad record, then a syntax error")
            << QByteArray("{\"messages\":[" + badRecord + ",{\"text\":}]}") << u"not valid JSON"_s;
        QTest::newRow("bad record") << QByteArray("{\"messages\":[{\"text\":\"a\"}," + badRecord + "]}")
                                    << u"key \"tokPerSec\" holds string, expected number"_s;
        // With two bad records the earlier one is named: the role of 7 and not the rate behind it.
        QTest::newRow("first of two bad records")
            << QByteArray("{\"messages\":[{\"role\":7}," + badRecord + "]}")
            << u"key \"role\" holds number, expected string"_s;
        // The second "messages" has the wrong shape, which outranks the bad record although that
        // was read first.
        QTest::newRow("bad record, then messages not a list")
            << QByteArray("{\"messages\":[" + badRecord + "],\"messages\":\"x\"}")
            << u"key \"messages\" holds string, expected list"_s;
        QTest::newRow("top-level array") << QByteArray("[" + badRecord + "]")
                                         << u"expected an object, found array"_s;
        // The 70 lists lie inside the document, the "messages" list and a record, 73 levels in
        // all. The key "x" is not one the reader uses, but its depth counts nonetheless.
        QTest::newRow("too deep inside a record")
            << QByteArray("{\"messages\":[{\"x\":" + QByteArray(70, '[') + QByteArray(70, ']') + "}]}")
            << u"JSON nested more than 64 levels deep"_s;
        QTest::newRow("a session") << QByteArray("{\"messages\":[{\"text\":\"a\"}]}") << QString();
    }
    void refusalReasons()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, reason);
        const ChatSessionDecode decode = decodeChatSessionChecked(file);
        QCOMPARE(decode.error, reason);
        // A reason and turns exclude each other. That the reverse holds as well is due to the
        // rows: the one accepted file has a turn, while an accepted session without turns would
        // have neither.
        QCOMPARE(decode.turns.isEmpty(), !reason.isEmpty());
    }

    void everyKindOfTextSurvivesTheFile_data()
    {
        // The rows come from a shared table, which has to use the column name that QFETCH asks for
        // below.
        TurnTextTable::addRows("text");
    }
    void everyKindOfTextSurvivesTheFile()
    {
        QFETCH(QString, text);
        Harness saving;
        // The first turn is never blank, so at least one turn comes back even when the row's text
        // is dropped.
        saving.state->messages = {ChatTurnItem{.role = u"user"_s, .text = u"q"_s},
                                  ChatTurnItem{.role = u"assistant"_s, .text = text}};
        saving.store->persistChatSession(false);
        QVERIFY(saving.settle());
        const QByteArray file = readAll(saving.sessionPath());
        // The text is written as the file always wrote it: QString's UTF-8.
        QVERIFY(file.contains(QByteArray::fromStdString(nlohmann::ordered_json(text.toStdString()).dump())));

        // A second shell with its own folder receives the bytes alone, so nothing can come back
        // from the memory of the first.
        Harness restoring;
        writeAll(restoring.sessionPath(), file);
        QVERIFY(restoring.restore());
        // Reading the file drops a leading byte order mark, as it always did,
        // and a blank turn.
        const QString read = text.startsWith(QChar(0xFEFF)) ? text.mid(1) : text;
        // A reference to the live transcript, not a copy, so the later save writes exactly the
        // turns that are checked here.
        const QList<ChatTurnItem> &back = restoring.state->messages;
        // The test is made on the text as read: one that consists of a byte order mark and blanks
        // is blank once the mark is gone, and leaves just the first turn.
        QCOMPARE(back.size(), read.trimmed().isEmpty() ? 1 : 2);
        if (back.size() == 2)
            QCOMPARE(back[1].text.toString(), read);
        // Saved again, the file is the same.
        restoring.store->persistChatSession(false);
        QVERIFY(restoring.settle());
        // The opening up to the colon takes 13 characters and a present-day time in milliseconds
        // 13 digits, 26 together, so 30 lies behind the time and inside the "messages" key. A
        // dropped turn or byte order mark changes the file, hence the condition.
        if (back.size() == 2 && read == text)
            QCOMPARE(readAll(restoring.sessionPath()).mid(30), file.mid(30)); // past savedAtMs
    }

    // Each row takes the whole way: the file on disk, the store's restore, then the shell's
    // transcript. Role and text are joined with a colon to match the form of the table.
    void restoreTable()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, restored);
        Harness h;
        writeAll(h.sessionPath(), file);
        QVERIFY(h.restore());
        QStringList got;
        for (const ChatTurnItem &turn : h.state->messages)
            got << turn.role + u':' + turn.text.toString();
        QCOMPARE(got, restored);
    }

    void restoreNumbers()
    {
        const QList<ChatTurnItem> turns = decodeChatSession(
            "{\"messages\":[{\"text\":\"a\",\"generatedTokens\":12.9,\"ch6Status\":-1.7,\"totalSweeps\":1e300,"
            "\"tokPerSec\":3}]}");
        QCOMPARE(turns.size(), 1);
        // Fractions are cut off toward zero and not rounded: 12.9 gives 12, and -1.7 gives -1
        // where rounding down would give -2.
        QCOMPARE(turns[0].generatedTokens, qint64(12));
        QCOMPARE(turns[0].ch6Status, qint64(-1));
        // 1e300 is far beyond 64 bits and ends at the largest value. In C++ a direct cast of such
        // a double to an integer is undefined, so the reader has to limit it first.
        QCOMPARE(turns[0].totalSweeps, std::numeric_limits<qint64>::max());
        QCOMPARE(turns[0].activeChannels, qint64(1)); // missing
        // The file writes 3 without a fraction, and a field of type double accepts it.
        QCOMPARE(turns[0].tokPerSec, 3.0);
        // stage12 is not among the persisted keys, so a restored turn has none.
        QVERIFY(!turns[0].stage12);
    }

    // The nesting cap holds exactly, wherever the nesting is: a file of as
    // many levels as the cap restores, one level more is refused, as the
    // general JSON reader judges the same text.
    void nestingCapBoundary_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("refused");
        // Gives n opening brackets followed by n closing ones, which is n lists inside one another
        // and so n levels.
        const auto lists = [](int levels) { return QByteArray(levels, '[') + QByteArray(levels, ']'); };
        // Levels above the nested lists: the document; the document and
        // "messages"; those and a record.
        const struct
        {
            const char *place;
            // The number of levels that already enclose the inserted lists. It is subtracted from
            // the wanted total, so it has to match what wrap builds around them.
            int above;
            std::function<QByteArray(const QByteArray &)> wrap;
        } places[] = {
            {"beside messages", 1,
             [](const QByteArray &n) { return "{\"meta\":" + n + ",\"messages\":[{\"text\":\"a\"}]}"; }},
            {"among records", 2, [](const QByteArray &n) { return "{\"messages\":[" + n + ",{\"text\":\"a\"}]}"; }},
            {"in a record's unread key", 3,
             [](const QByteArray &n) { return "{\"messages\":[{\"text\":\"a\",\"x\":" + n + "}]}"; }},
            {"in a record's read key", 3,
             [](const QByteArray &n) { return "{\"messages\":[{\"text\":\"a\",\"role\":" + n + "}]}"; }},
        };
        for (const auto &place : places)
        {
            // One below the cap, the cap itself and one above. For a total of 64 inside a record,
            // 64 - 3 = 61 lists are inserted.
            for (const int total : {kMaxJsonDepth - 1, kMaxJsonDepth, kMaxJsonDepth + 1})
            {
                QTest::addRow("%s, %d levels", place.place, total)
                    << place.wrap(lists(total - place.above)) << (total > kMaxJsonDepth);
            }
        }
    }
    void nestingCapBoundary()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, refused);
        const ChatSessionDecode decode = decodeChatSessionChecked(file);
        // Only the depth message counts here. In the "read key" rows the role holds a list, which
        // is refused for its type even at an allowed depth, so testing for an empty error would be
        // wrong.
        const bool tooDeep = decode.error == u"JSON nested more than 64 levels deep"_s;
        QVERIFY2(tooDeep == refused, qPrintable(decode.error));
        // The general reader knows nothing of roles or records, so those same rows pass there as
        // long as the depth is allowed.
        QCOMPARE(parseJsonChecked(file).error.isEmpty(), !refused);
    }

    // Closing sets the flag: a decode stops within a few thousand records,
    // with neither turns nor a verdict on the file.
    void aStoppedDecodeGivesNothing()
    {
        QByteArray file = "{\"messages\":[";
        // Far more records than the few thousand after which the flag must have been noticed, so
        // the decode cannot reach the end by chance before it looks.
        for (int i = 0; i < 100000; ++i)
            file += "{\"text\":\"t\"},";
        file += "{\"text\":\"last\"}]}";
        // The flag is up before the decode begins, so the outcome does not depend on timing
        // between threads.
        const std::atomic<bool> stop = true;
        const ChatSessionDecode stopped = decodeChatSessionChecked(file, &stop);
        QVERIFY(stopped.cancelled);
        QVERIFY(stopped.turns.isEmpty());
        // A stopped decode carries an error text as well. Code that handles the result must look
        // at cancelled first, or it would take the file for a refused one.
        QVERIFY(!stopped.error.isEmpty());
        // The same bytes with the flag down give the 100000 records of the loop and the last one,
        // which shows that passing a flag alone changes nothing.
        const std::atomic<bool> goOn = false;
        const ChatSessionDecode whole = decodeChatSessionChecked(file, &goOn);
        QVERIFY(!whole.cancelled);
        QCOMPARE(whole.turns.size(), 100001);
    }

    // A restore held half-way in its decode: saves go on meanwhile, a file
    // refused afterwards is still kept aside whole (the save having replaced
    // it), and closing the window stops the decode rather than wait for it.
    void savesGoOnWhileARestoreDecodes_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("refused");
        QTest::newRow("a session") << QByteArray("{\"messages\":[{\"role\":\"user\",\"text\":\"old\"}]}") << false;
        QTest::newRow("a refused file") << QByteArray("{\"messages\":[{\"role\":\"user\",\"text\":\"old\"}") << true;
    }
    void savesGoOnWhileARestoreDecodes()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, refused);
        Harness h;
        writeAll(h.sessionPath(), file);
        // Must exist before the restore starts, or the decode could run through before it is held.
        HeldDecode decode;
        bool finished = false;
        h.store->restoreChatSession([&] { finished = true; });
        // From here the restore surely stands in the middle of its decode, so the save that
        // follows falls inside it and not before or after.
        QVERIFY(QTest::qWaitFor([&] { return decode.holds(); }, 20000));

        h.state->messages = {ChatTurnItem{.role = u"user"_s, .text = u"new"_s}};
        h.store->persistChatSession(false);
        QVERIFY(h.settle());
        QCOMPARE(decodeChatSession(readAll(h.sessionPath())).size(), 1);
        QCOMPARE(decodeChatSession(readAll(h.sessionPath())).first().text.toString(), u"new"_s);
        // The save is complete while the restore is still open, which shows that saving did not
        // wait for it.
        QVERIFY(!finished);

        decode.release();
        QVERIFY(QTest::qWaitFor([&] { return finished; }, 20000));
        // The chat now has a turn of its own, so the restored "old" must not replace or join it,
        // in memory or in the file.
        QCOMPARE(h.state->messages.size(), 1);
        QCOMPARE(h.state->messages.first().text.toString(), u"new"_s);
        QCOMPARE(decodeChatSession(readAll(h.sessionPath())).first().text.toString(), u"new"_s);
        // The star stands for an ending the test does not fix. The good file leaves no such copy,
        // the refused one exactly one.
        const QStringList aside = QDir(h.dir.path()).entryList({u"corvane_chat_session.json.refused-*"_s}, QDir::Files);
        QCOMPARE(aside.size(), refused ? 1 : 0);
        if (refused)
            QCOMPARE(readAll(h.dir.filePath(aside.first())), file);
    }

    void closingStopsARunningRestore()
    {
        Harness h;
        const QByteArray file = "{\"messages\":[{\"role\":\"user\",\"text\":\"old\"}]}";
        writeAll(h.sessionPath(), file);
        // Both flags are written inside the decode hook and read by the test, which may be on
        // different threads, so they are atomic.
        std::atomic<bool> held = false;
        std::atomic<bool> sawStop = false;
        // Holds the decode until closing asks it to stop: closing that waited
        // for the decode instead would never return.
        setSessionDecodeSeam([&](const std::atomic<bool> &stop) {
            // Set before the wait begins, so that the test destroys the store only once the decode
            // is really being held.
            held = true;
            // An upper limit, so that a store that never asks for the stop makes the test fail and
            // not hang. In that case sawStop stays false.
            QDeadlineTimer patience(60000);
            while (!stop.load() && !patience.hasExpired())
                std::this_thread::yield();
            sawStop = stop.load();
        });
        // The hook refers to local variables of this slot and is set outside it. The guard is
        // declared after them and so runs before they are gone, also when a failed check leaves
        // the slot early.
        const auto unseam = qScopeGuard([] { setSessionDecodeSeam({}); });
        bool finished = false;
        h.store->restoreChatSession([&] { finished = true; });
        QVERIFY(QTest::qWaitFor([&] { return held.load(); }, 20000));
        // Destroying the store is what closing does. sawStop is read straight afterwards, so the
        // destructor must have raised the flag and let the decode leave the hook by the time it
        // returns.
        h.store.reset();
        QVERIFY(sawStop);
        // Delivers what may still be queued for this thread. A late callback or a late restore
        // would show in the two checks below.
        QCoreApplication::processEvents();
        QVERIFY(!finished);
        QVERIFY(h.state->messages.isEmpty());
        // Neither restored nor judged: the file stays where and as it was.
        QCOMPARE(readAll(h.sessionPath()), file);
        QCOMPARE(QDir(h.dir.path()).entryList({u"*.refused-*"_s}, QDir::Files).size(), 0);
    }

    void restoreSizeCap()
    {
        // Valid JSON padded with blanks: just below the cap restores, at it not.
        const QByteArray body = "{\"messages\":[{\"role\":\"user\",\"text\":\"big\"}]}";
        // The cap is exclusive: one byte less restores, and exactly the cap does not.
        for (const qint64 size : {kMaxChatSessionFileBytes - 1, kMaxChatSessionFileBytes})
        {
            Harness h;
            // Trailing blanks are allowed in JSON, so the content is valid at both sizes and the
            // length alone decides. A new Harness in each round starts from an empty transcript.
            writeAll(h.sessionPath(), body + QByteArray(size - body.size(), ' '));
            QVERIFY(h.restore());
            QCOMPARE(h.state->messages.size(), size < kMaxChatSessionFileBytes ? 1 : 0);
        }
    }

    void restoreLeavesAChatAlone()
    {
        Harness h;
        writeAll(h.sessionPath(), "{\"messages\":[{\"role\":\"user\",\"text\":\"old\"}]}");
        h.state->messages = {ChatTurnItem{.role = u"user"_s, .text = u"new"_s}};
        // The restore still reports that it is finished, although the turns in the file are left
        // unused.
        QVERIFY(h.restore());
        QCOMPARE(h.state->messages.size(), 1);
        QCOMPARE(h.state->messages[0].text.toString(), u"new"_s);

        // A turn typed while the file was read wins too.
        h.state->messages.clear();
        bool finished = false;
        // The call returns before the result is applied. The turn is typed before the event loop
        // runs again, so it is there when the result arrives. The transcript is therefore checked
        // at the end of a restore and not just at its start.
        h.store->restoreChatSession([&] { finished = true; });
        h.state->messages = {ChatTurnItem{.role = u"user"_s, .text = u"typed"_s}};
        QVERIFY(QTest::qWaitFor([&] { return finished; }, 5000));
        QCOMPARE(h.state->messages.size(), 1);
        QCOMPARE(h.state->messages[0].text.toString(), u"typed"_s);
    }

    void noSandboxTouchesNoFile()
    {
        Harness h;
        // No sandbox at all comes first, and further down an empty path. Both must be treated
        // alike, as an empty path joined with a file name would point to another place.
        h.state->sandboxDir.reset();
        h.state->messages = {ChatTurnItem{.role = u"user"_s, .text = u"q"_s}};
        h.store->persistChatSession(true);
        // No save may even begin, so there is nothing to wait for here.
        QVERIFY(!h.store->isSaving());
        // The transcript is emptied so that the restore is not skipped merely because a chat is
        // present. Its callback must come even without a folder, or whoever waits for it would be
        // stuck.
        h.state->messages.clear();
        QVERIFY(h.restore());
        h.state->sandboxDir = QString();
        h.store->persistChatSession(true);
        QVERIFY(!h.store->isSaving());
        QCOMPARE(QDir(h.dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    void saveWithReportAndEmptyTranscript()
    {
        Harness h;
        // An earlier report to be left alone: with an empty transcript the session is still
        // written, with an empty list, but the report that was asked for is not.
        writeAll(h.reportPath(), "old report");
        h.store->persistChatSession(true);
        QVERIFY(h.settle());
        const QByteArray empty = readAll(h.sessionPath());
        QVERIFY(empty.startsWith("{\"savedAtMs\":"));
        QVERIFY(empty.endsWith(",\"messages\":[]}"));
        QCOMPARE(readAll(h.reportPath()), QByteArray("old report"));

        h.state->messages = {ChatTurnItem{.role = u"user"_s, .text = u"q"_s}};
        h.store->persistChatSession(true);
        QVERIFY(h.settle());
        // Only the beginning and the end of the report are compared, as what lies between is not
        // settled by this test.
        QVERIFY(readAll(h.reportPath()).startsWith("=== CORVANE v6.8 (3.1.0+47) TELEMETRY REPORT ===\n"));
        QVERIFY(readAll(h.reportPath()).endsWith("--- Last Exchange ---\n[USER]: q\n"));
    }

    void backToBackSavesLeaveTheLaterDocument()
    {
        Harness h;
        // The event loop does not run within this loop, so the five requests meet a save already
        // under way. Those waiting may be merged, provided that the last document wins and the
        // report asked for in round 2 is not forgotten.
        for (int i = 1; i <= 5; ++i)
        {
            h.state->messages.append(ChatTurnItem{.role = u"user"_s, .text = u"turn %1"_s.arg(i)});
            h.store->persistChatSession(i == 2); // the report asked for early is still written
        }
        QVERIFY(h.settle());
        const QList<ChatTurnItem> saved = decodeChatSession(readAll(h.sessionPath()));
        QCOMPARE(saved.size(), 5);
        QCOMPARE(saved.last().text.toString(), u"turn 5"_s);
        QVERIFY(QFile::exists(h.reportPath()));
        // No temporary file is left beside the session.
        QCOMPARE(QDir(h.dir.path()).entryList(QDir::Files).size(), 2);
    }

    void failedWriteKeepsTheOldFile()
    {
        Harness h;
        h.state->messages = {ChatTurnItem{.role = u"user"_s, .text = u"kept"_s}};
        h.store->persistChatSession(false);
        QVERIFY(h.settle());
        const QByteArray before = readAll(h.sessionPath());
        // An unreadable file would read as empty, and the comparison after the failed save would
        // then prove nothing.
        QVERIFY(!before.isEmpty());

        // The new turn makes the document larger than the 4096 bytes allowed below, while the
        // short first document and the log record fit.
        h.state->messages.append(ChatTurnItem{.role = u"assistant"_s, .text = QString(20000, u'x')});
        {
            // The limit holds until the end of this block. The save runs in the background, so
            // settle() has to be inside the block, or the write might happen after the limit is
            // lifted.
            const FileSizeLimit diskFull(4096);
            h.store->persistChatSession(false);
            QVERIFY(h.settle());
        }
        // The old bytes are intact, so the new document cannot have been written over them
        // directly.
        QCOMPARE(readAll(h.sessionPath()), before);
        // No temporary file is left; the failure is recorded once, and shown.
        QCOMPARE(QDir(h.dir.path()).entryList(QDir::Files),
                 (QStringList{u"corvane_chat_session.json"_s, u"corvane_crash_telemetry.log"_s}));
        // The log holds one JSON record per line. Trimming takes off the last line break, which
        // would otherwise count as an extra empty record.
        const QList<QByteArray> records = readAll(h.dir.filePath(u"corvane_crash_telemetry.log"_s)).trimmed().split('\n');
        QCOMPARE(records.size(), 1);
        const nlohmann::ordered_json record = nlohmann::ordered_json::parse(records.first().toStdString());
        QCOMPARE(record["event"], "SESSION_SAVE_FAILED");
        QCOMPARE(QString::fromStdString(record["file"].get<std::string>()), h.sessionPath());
        QVERIFY2(QString::fromStdString(record["error"].get<std::string>()).contains(u"cannot write"_s),
                 record["error"].dump().c_str());
        // The warning must name the file and say that the last saved copy is kept, so that the
        // user knows what is still there.
        const QString banner = h.state->statusBanner.value_or(QString());
        QVERIFY2(banner.contains(h.sessionPath()) && banner.contains(u"last saved copy is kept"_s), qPrintable(banner));

        // Still failing: no second record. Then a save that succeeds takes the warning away.
        {
            const FileSizeLimit diskFull(4096);
            h.store->persistChatSession(false);
            QVERIFY(h.settle());
        }
        QCOMPARE(readAll(h.dir.filePath(u"corvane_crash_telemetry.log"_s)).trimmed().split('\n').size(), 1);
        // The banner is unchanged as well, so a repeated failure neither piles up messages nor
        // clears the warning.
        QCOMPARE(h.state->statusBanner.value_or(QString()), banner);
        // The limit is gone by now. The transcript kept both turns throughout, so this save writes
        // the long answer that failed before.
        h.store->persistChatSession(false);
        QVERIFY(h.settle());
        QVERIFY(!h.state->statusBanner);
        QCOMPARE(decodeChatSession(readAll(h.sessionPath())).size(), 2);
    }

    // A save killed half-way leaves "<file>.tmp-XXXXXX" behind; the next
    // start removes those of the session and the report whose writer is
    // gone, however young, and nothing else: a write in flight (another
    // process holding the file's lock) is left alone, however old.
    void startRemovesStaleTemporaries_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind"); // "file", "locked" (a write in flight), "link" or "folder"
        QTest::addColumn<int>("ageSecs");
        // The lock decides and not the age: an unlocked file one second old goes, and a locked one
        // a day old stays. The name must fit exactly too, with the session's or the report's file
        // name in front and six letters or digits at the end.
        QTest::addColumn<bool>("removed");

        const QString session = u"corvane_chat_session.json.tmp-"_s;
        QTest::newRow("session temporary, an hour old") << session + u"a1B2c3"_s << u"file"_s << 3600 << true;
        QTest::newRow("report temporary, a day old")
            << u"corvane_latest_report.txt.tmp-ZZZZZZ"_s << u"file"_s << 86400 << true;
        QTest::newRow("just past the age") << session + u"000000"_s << u"file"_s << 660 << true;
        QTest::newRow("a second old, its writer gone") << session + u"a1B2c3"_s << u"file"_s << 1 << true;
        QTest::newRow("a write in flight, a second old") << session + u"a1B2c3"_s << u"locked"_s << 1 << false;
        QTest::newRow("a write in flight, a day old") << session + u"q9Q9q9"_s << u"locked"_s << 86400 << false;
        QTest::newRow("a report write in flight")
            << u"corvane_latest_report.txt.tmp-ZZZZZZ"_s << u"locked"_s << 3600 << false;
        // This row and those after it without a lock are names or kinds that come close but do not
        // fit, and each must stay. Too short, too long, an addition behind, an underscore, a
        // foreign name before or a prefix is enough to spare a file.
        QTest::newRow("five letters") << session + u"a1B2c"_s << u"file"_s << 3600 << false;
        QTest::newRow("seven letters") << session + u"a1B2c3d"_s << u"file"_s << 3600 << false;
        QTest::newRow("something after the letters") << session + u"a1B2c3.bak"_s << u"file"_s << 3600 << false;
        QTest::newRow("not a letter") << session + u"a1B2c_"_s << u"file"_s << 3600 << false;
        QTest::newRow("another file's temporary") << u"corvane_notepad.txt.tmp-a1B2c3"_s << u"file"_s << 3600 << false;
        QTest::newRow("a prefix before the name") << u"old_"_s + session + u"a1B2c3"_s << u"file"_s << 3600 << false;
        // A link and a folder bear a fitting name but are no temporary files of a save, so the
        // kind of entry is checked as well.
        QTest::newRow("a link of the pattern") << session + u"a1B2c3"_s << u"link"_s << 3600 << false;
        QTest::newRow("a folder of the pattern") << session + u"a1B2c3"_s << u"folder"_s << 3600 << false;
    }

    void startRemovesStaleTemporaries()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(int, ageSecs);
        QFETCH(bool, removed);
        Harness h;
        const QString path = h.dir.filePath(name);
        // The target for the link row. Its content is compared at the end to show that removal did
        // not reach through the link.
        const QString outside = h.dir.filePath(u"outside.txt"_s);
        writeAll(outside, "kept");
        // The lock a writer holds: flock's locks belong to an open file, so
        // one taken here stands for another process's as well.
        std::optional<LockHolder> writer;
        if (kind == u"file"_s || kind == u"locked"_s)
        {
            writeAll(path, "half a sess");
            // The holder lives to the end of the slot, so the lock is in force throughout the
            // restore. holds() is checked because without the lock the file would count as
            // abandoned.
            if (kind == u"locked"_s)
                QVERIFY(writer.emplace(path).holds());
        }
        else if (kind == u"link"_s)
            QVERIFY(QFile::link(outside, path));
        else
            QVERIFY(QDir(h.dir.path()).mkdir(name));
        // The link itself ages, not its target.
        const std::time_t then = std::time(nullptr) - ageSecs;
        // Access time first, then modification time, both set to the same whole second.
        const timespec times[2] = {{then, 0}, {then, 0}};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0);
        // A good session lies beside the temporary, so the last check can show that clearing up
        // does not get in the way of restoring.
        writeAll(h.sessionPath(), "{\"messages\":[{\"role\":\"user\",\"text\":\"back\"}]}");

        QVERIFY(h.restore());
        // exists() follows a link to its target, so isSymLink() is asked as well to notice the
        // link itself.
        QCOMPARE(QFileInfo(path).exists() || QFileInfo(path).isSymLink(), !removed);
        QCOMPARE(readAll(outside), QByteArray("kept"));
        QCOMPARE(h.state->messages.size(), 1);
    }

    void pendingSaveIsWrittenAtClose()
    {
        Harness h;
        h.state->messages = {ChatTurnItem{.role = u"user"_s, .text = u"first"_s}};
        h.store->persistChatSession(false);
        // The second turn and the second save come while the first save has not been settled, so
        // this document and its report have to wait their turn.
        h.state->messages.append(ChatTurnItem{.role = u"assistant"_s, .text = u"last words"_s});
        h.store->persistChatSession(true);
        h.store.reset(); // the window closes before the saves finished
        // Read without settle(): when the destructor returns, the waiting save and its report must
        // already be on disk. A destructor that dropped the queue would leave one turn here.
        QCOMPARE(decodeChatSession(readAll(h.sessionPath())).size(), 2);
        QVERIFY(readAll(h.reportPath()).endsWith("[ASSISTANT]: last words\n"));
    }
};

QTEST_MAIN(TestChatSession)
#include "testchatsession.moc"
