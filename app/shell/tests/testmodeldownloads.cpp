// The shell's download operation: fields, banner, diagnostics record,
// keep-awake and rescan, against the in-process HTTPS peer.
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "faultpeer.h"
#include "mock/fakeshellparts.h"
#include "mock/fakeworkercontroller.h"
#include "mock/recordingdevicechannel.h"
#include "shell/state/corvanemainshellstate.h"
#include "testauthority.h"

using namespace Qt::Literals::StringLiterals;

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
    void retryShowsTheReconnectNotice();
    void pauseKeepsThePartFile();
    void teardownEndsTheDownloadAndReleasesKeepAwake();

private:
    void makeShell(int maxRetries = 1);
    HubModelSpec spec(const QString &path) const;
    bool waitForEnd();
    QList<bool> keepActiveCalls() const;
    QString diagnosticsLog() const;

    QTemporaryDir m_authorityDir;
    TestAuthority m_authority;
    std::unique_ptr<QTemporaryDir> m_sandbox;
    std::unique_ptr<FaultPeer> m_peer;
    CallLog m_log;
    QList<RecordingDeviceChannel::Call> m_channelCalls;
    std::unique_ptr<CorvaneMainShellState> m_state;
    QList<QPointer<QSslSocket>> m_heldOpen;
    QByteArray m_content = QByteArray(200000, 'm');
};

void TestModelDownloads::initTestCase()
{
    QString error;
    m_authority = TestAuthority::create(m_authorityDir.path(), &error);
    QVERIFY2(!m_authority.caCertPath.isEmpty(), qPrintable(error));
}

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
    m_state.reset();
    for (const QPointer<QSslSocket> &socket : std::as_const(m_heldOpen))
        if (socket)
            socket->abort();
    m_heldOpen.clear();
    m_peer.reset();
    m_sandbox.reset();
}

void TestModelDownloads::makeShell(int maxRetries)
{
    ShellServices services{
        .createWorkerController = [this] { return std::make_unique<FakeWorkerController>(m_log); },
        .createDeviceChannel = [this] { return std::make_unique<RecordingDeviceChannel>(m_channelCalls); },
        .createParts = [this](CorvaneMainShellState &) { return std::make_unique<FakeShellParts>(m_log); },
    };
    services.modelDownloads.maxRetries = maxRetries;
    services.modelDownloads.retryDelayMs = 20;
    services.modelDownloads.stallTimeoutMs = 3000;
    services.modelDownloads.tlsConfiguration = m_authority.clientConfiguration();
    m_state = std::make_unique<CorvaneMainShellState>(std::move(services));
    m_state->start();
    m_state->setSandboxDir(m_sandbox->path());
    m_log.calls.clear();
}

HubModelSpec TestModelDownloads::spec(const QString &path) const
{
    return {.modelId = u"tiny_model"_s,
            .title = u"Tiny"_s,
            .fileName = u"tiny.gguf"_s,
            .url = m_peer->url(path),
            .sizeBytes = m_content.size()};
}

bool TestModelDownloads::waitForEnd()
{
    return QTest::qWaitFor([this] { return !m_state->downloadingId.has_value(); }, 20000);
}

QList<bool> TestModelDownloads::keepActiveCalls() const
{
    QList<bool> active;
    for (const RecordingDeviceChannel::Call &call : m_channelCalls)
        if (call.method == u"setKeepActive"_s)
            active.append(call.arguments.toMap().value(u"active"_s).toBool());
    return active;
}

QString TestModelDownloads::diagnosticsLog() const
{
    QFile file(m_sandbox->path() + u"/corvane_crash_telemetry.log"_s);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void TestModelDownloads::completeDownloadClearsTheRowAndRescans()
{
    m_peer->respond = [this](int, const FaultPeer::Request &request, QSslSocket *socket) {
        FaultPeer::serveFile(socket, request, m_content, true);
    };
    makeShell();
    m_state->downloadRetryCount = 5;
    m_state->downloadModel(spec(u"/tiny.gguf"_s));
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
    QTRY_COMPARE(keepActiveCalls(), (QList<bool>{true, false}));
    QVERIFY(!diagnosticsLog().contains(u"DOWNLOAD_ERROR"_s));
}

void TestModelDownloads::secondRequestWhileRunningIsIgnored()
{
    m_peer->respond = [this](int, const FaultPeer::Request &, QSslSocket *socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + m_content.left(1000));
        m_heldOpen.append(socket);
    };
    makeShell();
    m_state->downloadModel(spec(u"/tiny.gguf"_s));
    HubModelSpec other = spec(u"/other.gguf"_s);
    other.modelId = u"other"_s;
    m_state->downloadModel(other);
    QCOMPARE(m_state->downloadingId, std::optional<QString>(u"tiny_model"_s));
    QTRY_COMPARE(m_peer->requests.size(), 1);
    QTest::qWait(100);
    QCOMPARE(m_peer->requests.size(), 1);
    QVERIFY(m_peer->requests.first().line.startsWith("GET /tiny.gguf"));
}

void TestModelDownloads::failureShowsTheStatusAndLogs()
{
    m_peer->respond = [](int, const FaultPeer::Request &, QSslSocket *socket) {
        FaultPeer::reply(socket, 404, {"Content-Length: 0"}, {});
    };
    makeShell(1);
    m_state->downloadModel(spec(u"/missing.gguf"_s));
    QVERIFY(waitForEnd());
    QCOMPARE(m_state->statusBanner, std::optional<QString>(u"HTTP 404 from Hugging Face"_s));
    QCOMPARE(m_peer->requests.size(), 2);
    const QString log = diagnosticsLog();
    QVERIFY2(log.contains(u"\"event\":\"DOWNLOAD_ERROR\",\"modelId\":\"tiny_model\",\"error\":\"HTTP 404 from Hugging Face\""_s),
             qPrintable(log));
    QVERIFY(m_log.calls.contains(u"parts.refreshDeviceAndStorage"_s));
    QTRY_COMPARE(keepActiveCalls(), (QList<bool>{true, false}));
}

void TestModelDownloads::retryShowsTheReconnectNotice()
{
    m_peer->respond = [](int, const FaultPeer::Request &, QSslSocket *socket) {
        FaultPeer::reply(socket, 500, {"Content-Length: 0"}, {});
    };
    makeShell(12);
    QStringList etaTexts;
    connect(m_state.get(), &CorvaneMainShellState::changed, this, [&] {
        if (etaTexts.isEmpty() || etaTexts.last() != m_state->downloadEtaText)
            etaTexts.append(m_state->downloadEtaText);
    });
    m_state->downloadModel(spec(u"/broken.gguf"_s));
    QVERIFY(waitForEnd());
    QCOMPARE(etaTexts.value(1), u"Reconnecting (1/12)..."_s);
    QCOMPARE(etaTexts.last(), u"Reconnecting (12/12)..."_s);
    QCOMPARE(m_state->downloadRetryCount, 12);
    QCOMPARE(m_peer->requests.size(), 13);
}

void TestModelDownloads::pauseKeepsThePartFile()
{
    m_peer->respond = [this](int, const FaultPeer::Request &, QSslSocket *socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + m_content.left(1000));
        m_heldOpen.append(socket);
        QTimer::singleShot(300, socket, [this, socket] { socket->write(m_content.mid(1000, 1000)); });
    };
    makeShell();
    m_state->downloadModel(spec(u"/tiny.gguf"_s));
    QTRY_VERIFY(m_state->downloadBytesDone > 0);
    m_state->downloadPaused = true; // the PAUSE button
    QVERIFY(waitForEnd());
    QCOMPARE(m_state->statusBanner,
             std::optional<QString>(u"Download paused (progress saved \u2014 tap DOWNLOAD to resume instantly!)"_s));
    QVERIFY(QFileInfo(m_state->modelsDirPath() + u"/tiny.gguf.part"_s).size() > 0);
    QVERIFY(!QFile::exists(m_state->modelsDirPath() + u"/tiny.gguf"_s));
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
    QVERIFY(!m_state->downloadingId);
    QVERIFY(!m_state->downloadClient);
    QVERIFY(!m_state->statusBanner);
    QCOMPARE(keepActiveCalls(), (QList<bool>{true, false}));
    QVERIFY(!m_log.calls.contains(u"parts.refreshDeviceAndStorage"_s));
    QVERIFY(QFileInfo(m_state->modelsDirPath() + u"/tiny.gguf.part"_s).size() > 0);
}

QTEST_MAIN(TestModelDownloads)
#include "testmodeldownloads.moc"
