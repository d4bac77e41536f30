// The shell's download operation: fields, banner, diagnostics record,
// keep-awake and rescan, against the in-process HTTPS peer.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTest>

#include "faultpeer.h"
#include "mock/fakeshellparts.h"
#include "peerbehaviours.h"
#include "plantedpaths.h"
#include "mock/fakeworkercontroller.h"
#include "mock/recordingdevicechannel.h"
#include "shell/state/corvanemainshellstate.h"
#include "testauthority.h"

using namespace Qt::Literals::StringLiterals;

// Runs downloads through the shell state against the peer and checks what each one leaves behind:
// state fields, banner, log records, files on disk and keep-awake calls. A test scripts the peer's
// reply, builds the shell with makeShell(), passes a spec() to downloadModel() and then waits,
// since the transfer goes on after that call returns. The peer, the sandbox and the shell are
// renewed for each run of a test, while the certificate authority is made once. The fakes handed
// to the shell record into m_log and m_channelCalls, from which the tests read the rescan and the
// keep-awake state.
class TestModelDownloads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void completeDownloadClearsTheRowAndRescans();
    void secondRequestWhileRunningIsIgnored();
    void failureShowsTheStatusAndLogs();
    void wrongFilesEndInARefusal_data();
    void wrongFilesEndInARefusal();
    void retryShowsTheReconnectNotice();
    void failureBannerCountsTriesAndNamesOffline_data();
    void failureBannerCountsTriesAndNamesOffline();
    void pauseKeepsThePartFile();
    void teardownEndsTheDownloadAndReleasesKeepAwake();

private:
    // maxRetries counts the tries after the first one, so makeShell(1) lets two requests reach the
    // peer.
    void makeShell(int maxRetries = 1);
    HubModelSpec spec(const QString &path, qint64 sizeBytes = -1) const;
    bool waitForEnd();
    QList<bool> keepActiveCalls() const;
    QString diagnosticsLog() const;
    // The `error` of each DOWNLOAD_ERROR record of the entry, in order.
    QStringList downloadErrors(const QString &modelId) const;

    // A member, so that the authority's folder outlives the tests: QTemporaryDir removes its
    // folder when it is destroyed.
    QTemporaryDir m_authorityDir;
    TestAuthority m_authority;
    std::unique_ptr<QTemporaryDir> m_sandbox;
    std::unique_ptr<FaultPeer> m_peer;
    // This log and the list below are declared before m_state and so are destroyed after it; the
    // shell's fakes write into both.
    CallLog m_log;
    QList<RecordingDeviceChannel::Call> m_channelCalls;
    std::unique_ptr<CorvaneMainShellState> m_state;
    // QPointer turns null when a socket is deleted elsewhere, so cleanup() can tell which ones
    // still exist.
    QList<QPointer<QSslSocket>> m_heldOpen;
    // The replies written by hand below announce 200000 bytes, and the refusal texts quote 0.2 MB,
    // so changing this length means changing them too.
    QByteArray m_content = QByteArray(200000, 'm');
};

void TestModelDownloads::initTestCase()
{
    QString error;
    // Failure shows as an empty certificate path. Qt Test runs none of the tests when
    // initTestCase() fails, so the reason is printed here.
    m_authority = TestAuthority::create(m_authorityDir.path(), &error);
    QVERIFY2(!m_authority.caCertPath.isEmpty(), qPrintable(error));
}

// Qt Test calls this before each data row, not just each function, so every refusal starts with an
// empty folder, an unused request list and no recorded calls. The shell is not built here because
// the tests differ in their retry limits.
void TestModelDownloads::init()
{
    m_sandbox = std::make_unique<QTemporaryDir>();
    m_peer = std::make_unique<FaultPeer>(m_authority.serverConfiguration());
    QVERIFY(m_peer->listen());
    m_log = {};
    m_channelCalls.clear();
}

void TestModelDownloads::cleanup()
{
    // The shell goes first because a failed test can leave a download running that still uses the
    // peer and writes to the sandbox. Its fakes also refer to the logs of this object.
    m_state.reset();
    // These replies were never finished, so their connections are dropped at once instead of being
    // closed in good order. as_const keeps the loop from detaching the list.
    for (const QPointer<QSslSocket> &socket : std::as_const(m_heldOpen))
        if (socket)
            socket->abort();
    m_heldOpen.clear();
    m_peer.reset();
    m_sandbox.reset();
}

void TestModelDownloads::makeShell(int maxRetries)
{
    // The factories capture this and pass on the shared logs, so calls made deep inside the shell
    // can be read by the test that caused them.
    ShellServices services{
        .createWorkerController = [this] { return std::make_unique<FakeWorkerController>(m_log); },
        .createDeviceChannel = [this] { return std::make_unique<RecordingDeviceChannel>(m_channelCalls); },
        .createParts = [this](CorvaneMainShellState &) { return std::make_unique<FakeShellParts>(m_log); },
    };
    services.modelDownloads.maxRetries = maxRetries;
    services.modelDownloads.retryDelayMs = 20;
    // A stalled download with one retry takes about 6 s (two tries of 3 s and a pause of 20 ms),
    // which fits in the 20 s that waitForEnd() allows.
    services.modelDownloads.stallTimeoutMs = 3000;
    // The peer's certificate is issued by the test authority, so the client needs the matching
    // configuration for the TLS handshake to succeed.
    services.modelDownloads.tlsConfiguration = m_authority.clientConfiguration();
    m_state = std::make_unique<CorvaneMainShellState>(std::move(services));
    m_state->start();
    m_state->setSandboxDir(m_sandbox->path());
    // Drops the calls made while starting up and setting the sandbox, so that a refresh found
    // later was caused by the download.
    m_log.calls.clear();
}

HubModelSpec TestModelDownloads::spec(const QString &path, qint64 sizeBytes) const
{
    // The local name stays tiny.gguf whatever path is requested, so the tests always look for
    // tiny.gguf and tiny.gguf.part. A negative sizeBytes becomes the length of m_content, 200000.
    return {.modelId = u"tiny_model"_s,
            .title = u"Tiny"_s,
            .fileName = u"tiny.gguf"_s,
            .url = m_peer->url(path),
            .sizeBytes = sizeBytes < 0 ? m_content.size() : sizeBytes};
}

bool TestModelDownloads::waitForEnd()
{
    // downloadingId is emptied on success, failure and pause alike, so this says that the download
    // ended, not how. The event loop runs while waiting; after 20 s the result is false, which the
    // callers check.
    return QTest::qWaitFor([this] { return !m_state->downloadingId.has_value(); }, 20000);
}

QList<bool> TestModelDownloads::keepActiveCalls() const
{
    // Keeps the order of the calls, so {true, false} means that keep-awake was taken once and
    // released once, with no repeats.
    QList<bool> active;
    for (const RecordingDeviceChannel::Call &call : m_channelCalls)
        if (call.method == u"setKeepActive"_s)
            active.append(call.arguments.toMap().value(u"active"_s).toBool());
    return active;
}

QString TestModelDownloads::diagnosticsLog() const
{
    // A log that does not exist or cannot be opened reads as empty text, the same as a log without
    // records.
    QFile file(m_sandbox->path() + u"/corvane_crash_telemetry.log"_s);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList TestModelDownloads::downloadErrors(const QString &modelId) const
{
    QStringList errors;
    for (const QString &line : diagnosticsLog().split(u'\n', Qt::SkipEmptyParts))
    {
        // The log holds one JSON object per line. A line that does not parse gives an empty
        // object, whose event does not match, so it is passed over.
        const QJsonObject record = QJsonDocument::fromJson(line.toUtf8()).object();
        if (record.value(u"event"_s) == u"DOWNLOAD_ERROR"_s && record.value(u"modelId"_s) == modelId)
            errors.append(record.value(u"error"_s).toString());
    }
    return errors;
}

void TestModelDownloads::completeDownloadClearsTheRowAndRescans()
{
    m_peer->respond = [this](int, const FaultPeer::Request &request, QSslSocket *socket) {
        FaultPeer::serveFile(socket, request, m_content, true);
    };
    makeShell();
    // A count left over from an earlier download; downloadModel() has to set it back to 0.
    m_state->downloadRetryCount = 5;
    m_state->downloadModel(spec(u"/tiny.gguf"_s));
    // Checked before the event loop has run again, so downloadModel() must fill these fields
    // before it returns.
    QCOMPARE(m_state->downloadingId, std::optional<QString>(u"tiny_model"_s));
    QCOMPARE(m_state->downloadRetryCount, 0);
    QCOMPARE(m_state->downloadBytesTotal, m_content.size());
    QVERIFY(waitForEnd());
    QFile file(m_state->modelsDirPath() + u"/tiny.gguf"_s);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == m_content);
    QCOMPARE(m_state->downloadBytesDone, m_content.size());
    QVERIFY(!m_state->statusBanner);
    QVERIFY(m_log.calls.contains(u"parts.refreshDeviceAndStorage"_s));
    // Tried repeatedly because the release may reach the channel after downloadingId has been
    // emptied.
    QTRY_COMPARE(keepActiveCalls(), (QList<bool>{true, false}));
    QVERIFY(!diagnosticsLog().contains(u"DOWNLOAD_ERROR"_s));
}

void TestModelDownloads::secondRequestWhileRunningIsIgnored()
{
    m_peer->respond = [this](int, const FaultPeer::Request &, QSslSocket *socket) {
        // Announces 200000 bytes but sends 1000 and keeps the socket open, so the first download
        // is still running when the second is requested.
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + m_content.left(1000));
        m_heldOpen.append(socket);
    };
    makeShell();
    m_state->downloadModel(spec(u"/tiny.gguf"_s));
    // A different id and path, so that the field and the request line both show which of the two
    // downloads was kept.
    HubModelSpec other = spec(u"/other.gguf"_s);
    other.modelId = u"other"_s;
    m_state->downloadModel(other);
    QCOMPARE(m_state->downloadingId, std::optional<QString>(u"tiny_model"_s));
    QTRY_COMPARE(m_peer->requests.size(), 1);
    // Gives a wrongly started second request time to arrive. The wait is far shorter than the
    // stall timeout of 3000 ms, after which a retry could add a request of its own.
    QTest::qWait(100);
    QCOMPARE(m_peer->requests.size(), 1);
    QVERIFY(m_peer->requests.first().line.startsWith("GET /tiny.gguf"));
}

void TestModelDownloads::failureShowsTheStatusAndLogs()
{
    m_peer->respond = [](int, const FaultPeer::Request &, QSslSocket *socket) {
        // The zero length tells the client that the reply is complete, so the try ends on the
        // status and not on a timeout.
        FaultPeer::reply(socket, 404, {"Content-Length: 0"}, {});
    };
    makeShell(1);
    m_state->downloadModel(spec(u"/missing.gguf"_s));
    QVERIFY(waitForEnd());
    QCOMPARE(m_state->statusBanner,
             std::optional<QString>(u"HTTP 404 from Hugging Face \u2014 the download stopped after 2 tries (retry 1/1 was the last)."
                                    u" Tap DOWNLOAD to resume where it stopped."_s));
    // A 404 is retried like other failures: one first try and one retry make two requests.
    QCOMPARE(m_peer->requests.size(), 2);
    const QString log = diagnosticsLog();
    // Matches the raw text, which fixes the order of the keys and the compact JSON form;
    // downloadErrors() would accept other spellings of the same record.
    QVERIFY2(log.contains(u"\"event\":\"DOWNLOAD_ERROR\",\"modelId\":\"tiny_model\",\"error\":\"HTTP 404 from Hugging Face\""_s),
             qPrintable(log));
    // The rescan follows a failed download too, not just a complete one.
    QVERIFY(m_log.calls.contains(u"parts.refreshDeviceAndStorage"_s));
    QTRY_COMPARE(keepActiveCalls(), (QList<bool>{true, false}));
}

// Lets a test data column carry the enum as a QVariant. The macro has to stand outside the class
// and the functions.
Q_DECLARE_METATYPE(PeerBehaviour)

void TestModelDownloads::wrongFilesEndInARefusal_data()
{
    QTest::addColumn<PeerBehaviour>("peer");
    QTest::addColumn<int>("partBytes");  // a correct prefix in the part file before; -1: a FIFO there
    QTest::addColumn<qint64>("catalogueSize"); // -1: the content's size
    QTest::addColumn<QString>("error");  // how the banner and the record's error begin
    QTest::addColumn<qint64>("partAfter");

    using P = PeerBehaviour;
    const qint64 size = m_content.size();
    // The arguments are the announced and the expected length: half the length gives "announced
    // 100000 bytes where 200000 were expected".
    const QString announced = u"The server announced %1 bytes where %2 were expected"_s;
    QTest::newRow("half the length") << P::HalfLength << 0 << -1ll << announced.arg(size / 2).arg(size) << 0ll;
    QTest::newRow("206 for bytes 0-999") << P::FirstThousandOnly << 0 << -1ll
                                         << u"The server's range \"bytes 0-999/200000\""_s << 0ll;
    // The 1000 bytes already there make the client ask for the rest. The offered range stops at
    // byte 198999 of a file whose last byte is 199999, so it is refused and the part keeps its
    // 1000 bytes.
    QTest::newRow("206 short of its total") << P::RangeShortOfTotal << 1000 << -1ll
                                            << u"The server's range \"bytes 1000-198999/200000\""_s << 1000ll;
    QTest::newRow("1.5 times the size") << P::BodyOneAndAHalf << 0 << -1ll
                                        << u"The server sent more than the model's 0.2 MB"_s << 0ll;
    QTest::newRow("an endless body") << P::EndlessBody << 0 << -1ll << u"The server sent more than the model's 0.2 MB"_s
                                     << 0ll;
    // The catalogue size equals the compressed length, so the length check has nothing to object
    // to and the encoding itself must cause the refusal.
    QTest::newRow("gzip-encoded") << P::GzipEncoded << 0 << qint64(gzipEncoded(m_content).size())
                                  << u"The server sent the file gzip-encoded, not as stored"_s << 0ll;
    QTest::newRow("416 naming the part's length") << P::RangeNotSatisfiable << 1000 << -1ll
                                                  << u"HTTP 416 from Hugging Face"_s << 1000ll;
    // The 260 is the length of the page that the peer sends and has to change along with it.
    QTest::newRow("an HTML page") << P::HtmlPage << 0 << -1ll << announced.arg(260).arg(size) << 0ll;
    // How many bytes arrive before the stall depends on timing, so -1 leaves the size of the part
    // unchecked.
    QTest::newRow("one byte every 50 ms") << P::SlowDrip << 0 << -1ll << u"Stalled: "_s << -1ll;
    // The message contains the sandbox path, which is not known here, so the test fills it in.
    QTest::newRow("a FIFO at the part path") << P::ServeRanges << -1 << -1ll << QString() << -1ll;
}

void TestModelDownloads::wrongFilesEndInARefusal()
{
    QFETCH(PeerBehaviour, peer);
    QFETCH(int, partBytes);
    QFETCH(qint64, catalogueSize);
    QFETCH(QString, error);
    QFETCH(qint64, partAfter);

    // Sockets with unfinished replies are added to m_heldOpen, and cleanup() closes them.
    m_peer->respond = peerBehaviour(peer, *m_peer, m_content, &m_heldOpen);
    makeShell(1);
    const QString models = m_state->modelsDirPath();
    const QString part = models + u"/tiny.gguf.part"_s;
    QVERIFY(QDir().mkpath(models));
    // The user's other model, which nothing here may touch.
    QFile other(models + u"/other.gguf"_s);
    QVERIFY(other.open(QIODevice::WriteOnly) && other.write("another model") == 13);
    other.close();
    // Opening a FIFO for writing normally blocks until a reader appears, so a client that opened
    // this path unchecked could hang the shell.
    if (partBytes < 0)
        QVERIFY(plantPath(PlantedPath::Fifo, part));
    else if (partBytes > 0)
    {
        QFile file(part);
        // The file is closed at the end of this block, so the prefix is on disk before the
        // download looks at it.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(m_content.left(partBytes)) == partBytes);
    }
    if (partBytes < 0)
        error = part + u" is not a regular file"_s;

    m_state->downloadModel(spec(u"/a/tiny.gguf"_s, catalogueSize));
    QVERIFY(waitForEnd());
    // Refused: the banner says why, the record says the same, no final file.
    QVERIFY2(m_state->statusBanner && m_state->statusBanner->startsWith(error),
             qPrintable(m_state->statusBanner.value_or(u"(none)"_s)));
    const QStringList records = downloadErrors(u"tiny_model"_s);
    // One record for the whole download, however many tries it took.
    QCOMPARE(records.size(), 1);
    // The banner is the recorded error followed by the count of tries, so the two must be worded
    // alike.
    QVERIFY2(m_state->statusBanner->startsWith(records.first() + u" \u2014 the download stopped after "_s),
             qPrintable(*m_state->statusBanner));
    QVERIFY(!QFile::exists(models + u"/tiny.gguf"_s));
    // A sound part file is kept for a resume; the user's other data is untouched.
    if (partAfter >= 0)
        QCOMPARE(QFileInfo(part).exists() ? QFileInfo(part).size() : 0, partAfter);
    // The FIFO must still be there, neither deleted nor replaced by a regular file.
    if (partBytes < 0)
        QVERIFY(!QFileInfo(part).isFile() && QFileInfo(part).exists());
    QVERIFY(other.open(QIODevice::ReadOnly));
    QCOMPARE(other.readAll(), QByteArray("another model"));
    // And the shell carries on: keep-awake released, the models rescanned, the
    // event loop still turning.
    QTRY_COMPARE(keepActiveCalls(), (QList<bool>{true, false}));
    QVERIFY(m_log.calls.contains(u"parts.refreshDeviceAndStorage"_s));
    bool turned = false;
    // A timer of 0 ms fires only when the event loop runs, so it shows that nothing is blocking
    // the loop.
    QTimer::singleShot(0, this, [&turned] { turned = true; });
    QTRY_VERIFY(turned);
}

void TestModelDownloads::retryShowsTheReconnectNotice()
{
    m_peer->respond = [](int, const FaultPeer::Request &, QSslSocket *socket) {
        FaultPeer::reply(socket, 500, {"Content-Length: 0"}, {});
    };
    makeShell(12);
    QStringList etaTexts;
    connect(m_state.get(), &CorvaneMainShellState::changed, this, [&] {
        // The signal also comes for other changes, so a text is added only when it differs from
        // the one before.
        if (etaTexts.isEmpty() || etaTexts.last() != m_state->downloadEtaText)
            etaTexts.append(m_state->downloadEtaText);
    });
    m_state->downloadModel(spec(u"/broken.gguf"_s));
    QVERIFY(waitForEnd());
    // Entry 0 is the text from before the first failure, so the first notice is entry 1. value()
    // gives an empty string if there is none.
    QCOMPARE(etaTexts.value(1), u"Reconnecting (1/12)..."_s);
    // The last notice stays in the field after the download has given up.
    QCOMPARE(etaTexts.last(), u"Reconnecting (12/12)..."_s);
    QCOMPARE(m_state->downloadRetryCount, 12);
    // The first request and twelve retries.
    QCOMPARE(m_peer->requests.size(), 13);
}

void TestModelDownloads::failureBannerCountsTriesAndNamesOffline_data()
{
    QTest::addColumn<QString>("url"); // empty: the peer's 500
    QTest::addColumn<int>("retries");
    QTest::addColumn<bool>("offline");

    // A port that was just free: nothing listens there.
    QTcpServer probe;
    // Without a port number the system picks a free one; closing the probe releases it, so that
    // connecting there is refused.
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString closedPort = u"https://127.0.0.1:%1/tiny.gguf"_s.arg(probe.serverPort());
    probe.close();
    // The .invalid domain is reserved and never resolves, so this row needs no real network
    // outage.
    QTest::newRow("a name no resolver knows") << u"https://corvane-test.invalid/tiny.gguf"_s << 2 << true;
    // A refused connection comes from a machine that answered, so the banner must not call this
    // one offline.
    QTest::newRow("nothing listening") << closedPort << 1 << false;
    QTest::newRow("the server failing") << QString() << 3 << false;
}

void TestModelDownloads::failureBannerCountsTriesAndNamesOffline()
{
    QFETCH(QString, url);
    QFETCH(int, retries);
    QFETCH(bool, offline);

    // Set for each row, but just the row with an empty url sends its requests to the peer.
    m_peer->respond = [](int, const FaultPeer::Request &, QSslSocket *socket) {
        FaultPeer::reply(socket, 500, {"Content-Length: 0"}, {});
    };
    makeShell(retries);
    HubModelSpec target = spec(u"/broken.gguf"_s);
    if (!url.isEmpty())
        target.url = url;
    m_state->downloadModel(target);
    QVERIFY(waitForEnd());
    QVERIFY(m_state->statusBanner);
    const QString banner = *m_state->statusBanner;
    // The tries and the last retry as the reconnect line counts them ("n/max").
    QVERIFY2(banner.contains(u"the download stopped after %1 tries (retry %2/%2 was the last)."_s.arg(retries + 1)
                                 .arg(retries)),
             qPrintable(banner));
    // Compared in both directions, so the offline hint must also be absent where it does not
    // apply.
    QCOMPARE(banner.contains(u"this machine seems to be offline"_s), offline);
    // Case is ignored because this sentence can start with a capital, as in the HTTP 404 banner,
    // or follow on from other words.
    QVERIFY2(banner.endsWith(u"tap DOWNLOAD to resume where it stopped."_s, Qt::CaseInsensitive), qPrintable(banner));
}

void TestModelDownloads::pauseKeepsThePartFile()
{
    m_peer->respond = [this](int, const FaultPeer::Request &, QSslSocket *socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + m_content.left(1000));
        m_heldOpen.append(socket);
        // Brings more data after the pause has been requested. The socket is the timer's context,
        // so nothing is written once it has been deleted.
        QTimer::singleShot(300, socket, [this, socket] { socket->write(m_content.mid(1000, 1000)); });
    };
    makeShell();
    m_state->downloadModel(spec(u"/tiny.gguf"_s));
    // Pausing before any byte has arrived could leave an empty part file, and the size check below
    // would fail.
    QTRY_VERIFY(m_state->downloadBytesDone > 0);
    // Setting the field is the whole request; the running download has to notice it by itself.
    m_state->downloadPaused = true; // the PAUSE button
    QVERIFY(waitForEnd());
    QCOMPARE(m_state->statusBanner,
             std::optional<QString>(u"Download paused (progress saved \u2014 tap DOWNLOAD to resume instantly!)"_s));
    QVERIFY(QFileInfo(m_state->modelsDirPath() + u"/tiny.gguf.part"_s).size() > 0);
    QVERIFY(!QFile::exists(m_state->modelsDirPath() + u"/tiny.gguf"_s));
    // A pause is recorded in the log under this error text, although its banner reads as a normal
    // outcome.
    QVERIFY(diagnosticsLog().contains(u"\"error\":\"UserPausedDownloadException\""_s));
    QTRY_COMPARE(keepActiveCalls(), (QList<bool>{true, false}));
}

void TestModelDownloads::teardownEndsTheDownloadAndReleasesKeepAwake()
{
    m_peer->respond = [this](int, const FaultPeer::Request &, QSslSocket *socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + m_content.left(1000));
        m_heldOpen.append(socket);
    };
    makeShell();
    m_state->downloadModel(spec(u"/tiny.gguf"_s));
    QTRY_VERIFY(m_state->downloadBytesDone > 0);
    m_state->teardown();
    // There is no wait after teardown(), so the download and the keep-awake state must both be
    // released before it returns.
    QVERIFY(!m_state->downloadingId);
    QVERIFY(!m_state->downloadClient);
    QVERIFY(!m_state->statusBanner);
    QCOMPARE(keepActiveCalls(), (QList<bool>{true, false}));
    // Unlike an ended or paused download, a teardown must not start a rescan of a shell that is
    // closing.
    QVERIFY(!m_log.calls.contains(u"parts.refreshDeviceAndStorage"_s));
    QVERIFY(QFileInfo(m_state->modelsDirPath() + u"/tiny.gguf.part"_s).size() > 0);
}

// Supplies main(). The include below it is needed because a class with Q_OBJECT is defined in a
// .cpp file.
QTEST_MAIN(TestModelDownloads)
#include "testmodeldownloads.moc"
