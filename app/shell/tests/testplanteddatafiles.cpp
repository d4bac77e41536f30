// Hostile files planted where the UI reads its data at start-up: each reader
// (ring ledger under both names, plugin preferences, the extra catalogue, the
// session file) against each planted form. Every refused form leaves one
// DATA_FILE_REFUSED record, is not applied, leaves the user's data as it was
// and the event loop turning; the session file is moved aside, never saved over.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "common/errorhooks.h"
#include "hub/extracatalogue.h"
#include "mock/fakeservices.h"
#include "plantedpaths.h"
#include "shell/ring/ringledger.h"
#include "shell/session/chatsessionstore.h"
#include "shell/startup/pluginprefs.h"
#include "shell/state/corvanemainshellstate.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    enum class Reader
    {
        RingLedger,      // mosaiq_storage_ring_60_10rounds.json
        RingLedgerPlain, // ring_60_10rounds.json
        PluginPrefs,
        ExtraCatalogue,
        Session,
    };

    enum class Form
    {
        Valid,          // the reader's own valid document (a control row)
        Deep,           // nested 100,000 deep or more
        Fifo,
        LinkToDevZero,
        Folder,
        Huge,           // a 300 MB (sparse) file
        Garbage,
        Truncated,
        WrongTypes,
        LinkToOutsideFile, // a link to a valid document outside the folder
    };

    QString fileName(Reader reader)
    {
        switch (reader)
        {
        case Reader::RingLedger:
            return u"mosaiq_storage_ring_60_10rounds.json"_s;
        case Reader::RingLedgerPlain:
            return u"ring_60_10rounds.json"_s;
        case Reader::PluginPrefs:
            return u"corvane_plugins.json"_s;
        case Reader::ExtraCatalogue:
            return u"extra-catalogue.json"_s;
        case Reader::Session:
            return u"corvane_chat_session.json"_s;
        }
        return {};
    }

    // The reader's valid document, and its form with one value of the wrong type.
    QByteArray validDocument(Reader reader, bool wrongTypes = false)
    {
        switch (reader)
        {
        case Reader::RingLedger:
        case Reader::RingLedgerPlain:
            return wrongTypes ? "[{\"round_1\": []}]"
                              : "{\"meta\": {\"completed_rounds\": 2}, \"round_1\": [], \"round_2\": []}";
        case Reader::PluginPrefs:
            return wrongTypes ? "[{\"filesPdf\": false}]" : "{\"filesPdf\": false, \"intents\": false}";
        case Reader::ExtraCatalogue:
            return QByteArray(R"({"models": [{"modelId": "peer", "title": "Peer model", "badge": "8 MiB",
                "description": "From a local peer.", "fileName": "peer.gguf",
                "url": "https://127.0.0.1:8443/peer.gguf", "sizeBytes": )")
                   + (wrongTypes ? "\"8388608\"" : "8388608")
                   + R"(, "proxyCapable": false}], "hiddenNameFragments": {"backgroundLegs": [], "systemPacks": []}})";
        case Reader::Session:
            return QByteArray("{\"savedAtMs\":1,\"messages\":[{\"role\":\"user\",\"text\":\"my earlier question\","
                              "\"tokPerSec\":")
                   + (wrongTypes ? "\"fast\"" : "1.5") + "}]}";
        }
        return {};
    }

    // A valid start nested `depth` levels deep where the reader expects a value.
    QByteArray deepDocument(Reader reader, int depth)
    {
        const QByteArray nest = QByteArray(depth, '[') + QByteArray(depth, ']');
        switch (reader)
        {
        case Reader::RingLedger:
        case Reader::RingLedgerPlain:
            return "{\"meta\":" + nest + "}";
        case Reader::PluginPrefs:
            return "{\"filesPdf\":" + nest + "}";
        case Reader::ExtraCatalogue:
            return "{\"models\":" + nest + "}";
        case Reader::Session:
            return "{\"savedAtMs\":1,\"messages\":" + nest + "}";
        }
        return {};
    }

    bool writeBytes(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }

    QByteArray readBytes(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // What stands at a path, so a test can tell it was left alone.
    QString describe(const QString &path)
    {
        const QFileInfo info(path);
        if (info.isSymLink())
            return u"link to "_s + info.symLinkTarget();
        if (!info.exists())
            return u"nothing"_s;
        if (info.isDir())
            return u"folder"_s;
        if (!info.isFile())
            return u"special file"_s;
        if (info.size() > 1024 * 1024)
            return u"file of %1 bytes"_s.arg(info.size());
        return u"file: "_s + QString::fromUtf8(readBytes(path).toHex());
    }

    struct Record
    {
        QString file;
        QString reason;
        QString keptAs;
    };

    QList<Record> refusalRecords(const QString &sandbox)
    {
        QList<Record> records;
        for (const QByteArray &line : readBytes(sandbox + u"/corvane_crash_telemetry.log"_s).split('\n'))
        {
            const QJsonObject record = QJsonDocument::fromJson(line).object();
            if (record.value(u"event"_s) == u"DATA_FILE_REFUSED"_s)
                records.append({record.value(u"file"_s).toString(), record.value(u"reason"_s).toString(),
                                record.value(u"keptAs"_s).toString()});
        }
        return records;
    }
}

Q_DECLARE_METATYPE(Reader)
Q_DECLARE_METATYPE(Form)

class TestPlantedDataFiles final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        ErrorHooks::resetForTesting();
        qunsetenv("CORVANE_DRIVE_D");
    }

    void cleanup() { ErrorHooks::resetForTesting(); }

    void plantedFormsAreRefused_data();
    void plantedFormsAreRefused();
    void aRefusedLedgerIsRecordedOnce();
};

void TestPlantedDataFiles::plantedFormsAreRefused_data()
{
    QTest::addColumn<Reader>("reader");
    QTest::addColumn<Form>("form");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("reason"); // what the record's reason holds

    const struct
    {
        Reader reader;
        const char *name;
    } readers[] = {
        {Reader::RingLedger, "mosaiq ring ledger"}, {Reader::RingLedgerPlain, "ring ledger"},
        {Reader::PluginPrefs, "plugin preferences"}, {Reader::ExtraCatalogue, "extra catalogue"},
        {Reader::Session, "session"},
    };
    const struct
    {
        Form form;
        const char *name;
        const char *reason;
    } forms[] = {
        {Form::Valid, "valid", ""},
        {Form::Deep, "nested 100,000 deep or more", "JSON nested more than 64 levels deep"},
        {Form::Fifo, "a FIFO", "not a regular file"},
        {Form::LinkToDevZero, "a link to /dev/zero", "not a regular file"},
        {Form::Folder, "a folder", "not a regular file"},
        {Form::Huge, "300 MB", "larger than"},
        {Form::Garbage, "garbage", "not valid JSON"},
        {Form::Truncated, "truncated", "not valid JSON"},
        {Form::WrongTypes, "wrong types", ""},
        {Form::LinkToOutsideFile, "a link to a file elsewhere", "a symbolic link"},
    };
    for (const auto &reader : readers)
        for (const auto &form : forms)
        {
            // Only the session file refuses a link to a regular file: it is
            // the one file the UI also writes.
            const bool linkFollowed = form.form == Form::LinkToOutsideFile && reader.reader != Reader::Session;
            const bool refused = form.form != Form::Valid && !linkFollowed;
            // The session file refuses any link, whatever it points to.
            const char *why = reader.reader == Reader::Session && form.form == Form::LinkToDevZero
                                  ? "a symbolic link"
                                  : form.reason;
            QTest::addRow("%s, %s", reader.name, form.name)
                << reader.reader << form.form << refused << QString::fromLatin1(refused ? why : "");
        }
}

void TestPlantedDataFiles::plantedFormsAreRefused()
{
    QFETCH(Reader, reader);
    QFETCH(Form, form);
    QFETCH(bool, refused);
    QFETCH(QString, reason);

    QTemporaryDir sandboxDir;
    QTemporaryDir elsewhere;
    const QString sandbox = sandboxDir.path();
    const QString path = sandbox + u'/' + fileName(reader);
    const QString outside = elsewhere.filePath(u"outside.json"_s);
    QVERIFY(writeBytes(outside, validDocument(reader)));

    switch (form)
    {
    case Form::Valid:
        QVERIFY(writeBytes(path, validDocument(reader)));
        break;
    case Form::Deep:
        // The depths of the attack run: 100,000 for the ledger, 200,000 for the session.
        QVERIFY(writeBytes(path, deepDocument(reader, reader == Reader::Session ? 200000 : 100000)));
        break;
    case Form::Fifo:
        QVERIFY(plantPath(PlantedPath::Fifo, path));
        break;
    case Form::LinkToDevZero:
        QVERIFY(plantPath(PlantedPath::LinkToDevZero, path));
        break;
    case Form::Folder:
        QVERIFY(plantPath(PlantedPath::Folder, path));
        break;
    case Form::Huge:
        QVERIFY(plantPath(PlantedPath::SparseFile, path, {}, qint64(300) * 1024 * 1024, "{\"a\":"));
        break;
    case Form::Garbage:
        QVERIFY(writeBytes(path, QByteArray("\x89PNG\r\n\x1a\n\x00\x01garbage", 18)));
        break;
    case Form::Truncated:
        QVERIFY(writeBytes(path, validDocument(reader).chopped(9)));
        break;
    case Form::WrongTypes:
        QVERIFY(writeBytes(path, validDocument(reader, true)));
        break;
    case Form::LinkToOutsideFile:
        QVERIFY(plantPath(PlantedPath::LinkTo, path, outside));
        break;
    }
    const QString plantedBefore = describe(path);
    const QByteArray outsideBefore = readBytes(outside);

    FakeServices fakes;
    CorvaneMainShellState state(fakes.services());
    state.start();
    state.setSandboxDir(sandbox);
    ChatSessionStore store(state);

    bool applied = false;
    switch (reader)
    {
    case Reader::RingLedger:
    case Reader::RingLedgerPlain:
    {
        QFuture<void> read = RingLedger::loadRing60Ledger(state);
        QVERIFY(QTest::qWaitFor([&] { return read.isFinished(); }, 20000));
        applied = state.ringLedger.has_value() && state.ringRoundsDone == 2;
        break;
    }
    case Reader::PluginPrefs:
        loadPluginPrefs(state);
        applied = !state.pluginFilesPdf && !state.pluginIntents;
        break;
    case Reader::ExtraCatalogue:
        applied = readExtraCatalogue(path, {}).size() == 1;
        break;
    case Reader::Session:
    {
        bool done = false;
        store.restoreChatSession([&done] { done = true; });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 20000));
        applied = state.messages.size() == 1 && state.messages.first().text == u"my earlier question"_s;
        break;
    }
    }
    // The read returned (a FIFO would have held it forever) and the event loop turns.
    bool turned = false;
    QTimer::singleShot(0, this, [&turned] { turned = true; });
    QVERIFY(QTest::qWaitFor([&] { return turned; }, 5000));

    QCOMPARE(applied, !refused);
    const QList<Record> records = refusalRecords(sandbox);
    QCOMPARE(records.size(), refused ? 1 : 0);
    if (refused)
    {
        QCOMPARE(records.first().file, path);
        QVERIFY2(records.first().reason.contains(reason), qPrintable(records.first().reason));
    }
    QCOMPARE(readBytes(outside), outsideBefore);

    if (reader != Reader::Session || !refused)
    {
        // Read-only files are left exactly as they were.
        QCOMPARE(describe(path), plantedBefore);
        return;
    }
    // The refused session file is kept beside it under another name, as it was...
    const QString keptAs = records.first().keptAs;
    QVERIFY2(keptAs.startsWith(path + u".refused-"_s), qPrintable(keptAs));
    QCOMPARE(describe(keptAs), plantedBefore);
    QVERIFY(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink());
    // ...and the next save writes a new private file, not over it or through it.
    state.messages = {ChatTurnItem{.role = u"user"_s, .text = u"a new chat"_s}};
    store.persistChatSession(false);
    QVERIFY(QTest::qWaitFor([&] { return !store.isSaving(); }, 20000));
    QVERIFY(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
    QVERIFY(readBytes(path).contains("a new chat"));
    QCOMPARE(QFile::permissions(path) & 0x0077, QFileDevice::Permissions());
    QCOMPARE(describe(keptAs), plantedBefore);
    QCOMPARE(readBytes(outside), outsideBefore);
}

void TestPlantedDataFiles::aRefusedLedgerIsRecordedOnce()
{
    // The ledger is read again every 4 s: the same refusal is not recorded again.
    QTemporaryDir sandbox;
    const QString path = sandbox.filePath(u"ring_60_10rounds.json"_s);
    QVERIFY(plantPath(PlantedPath::Fifo, path));
    FakeServices fakes;
    CorvaneMainShellState state(fakes.services());
    state.start();
    state.setSandboxDir(sandbox.path());
    for (int read = 0; read < 3; ++read)
    {
        QFuture<void> done = RingLedger::loadRing60Ledger(state);
        QVERIFY(QTest::qWaitFor([&] { return done.isFinished(); }, 20000));
    }
    QCOMPARE(refusalRecords(sandbox.path()).size(), 1);
}

QTEST_MAIN(TestPlantedDataFiles)
#include "testplanteddatafiles.moc"
