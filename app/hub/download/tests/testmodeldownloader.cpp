// The downloader against an in-process HTTPS peer that misbehaves on purpose.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "faultpeer.h"
#include "hub/download/modeldownloader.h"
#include "testauthority.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    QByteArray makeContent(qsizetype size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        quint32 x = 0x9e3779b9u;
        for (qsizetype i = 0; i < size; ++i)
        {
            x = x * 1664525u + 1013904223u;
            bytes[i] = char(x >> 24);
        }
        return bytes;
    }

    bool writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }

    QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QByteArray lengthHeader(qint64 n)
    {
        return "Content-Length: " + QByteArray::number(n);
    }

    // What the peer does, per scenario of the table.
    enum class Peer
    {
        DropAfterN,
        IgnoreRange,
        NoLength4096Short,
        NoLength4097Short,
        WrongContentRange,
        RangeNotSatisfiableComplete,
        RangeNotSatisfiableShorter,
        StallThenServe,
        NotFound,
        ServerError,
        RedirectToHttp,
        RedirectLoop,
        RedirectKeepsRange,
        LengthFarAbove,
        TwelveFailuresThenServe,
        ThirteenFailures,
    };

    constexpr qint64 kDropAt = 100000;
    constexpr qint64 kStallAt = 50000;
}

Q_DECLARE_METATYPE(Peer)
Q_DECLARE_METATYPE(ModelDownloadEnd)

class TestModelDownloader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void faultPeerScenarios_data();
    void faultPeerScenarios();
    void completePartFileMovesIntoPlaceWithoutRequest();
    void emptyAddressFailsEveryAttempt();
    void untrustedCertificateFails();
    void pauseInTheBodyKeepsThePartFile();
    void fullDiskFailsTheAttempt();
    void rateWindowsReportTheRate();

private:
    struct Outcome
    {
        ModelDownloadEnd end = ModelDownloadEnd::Failed;
        QString error;
        int retries = -1;
    };

    Outcome run(ModelDownloader &downloader);
    ModelDownloadSettings fastSettings(int maxRetries = 2) const;
    void respondFor(Peer peer);

    QTemporaryDir m_authorityDir;
    TestAuthority m_authority;
    std::unique_ptr<QTemporaryDir> m_modelsDir;
    std::unique_ptr<FaultPeer> m_peer;
    QList<QPointer<QSslSocket>> m_heldOpen;
    QByteArray m_content = makeContent(300007);
    QString m_finalPath;
    QString m_partPath;
};

void TestModelDownloader::initTestCase()
{
    QVERIFY(m_authorityDir.isValid());
    QString error;
    m_authority = TestAuthority::create(m_authorityDir.path(), &error);
    QVERIFY2(!m_authority.caCertPath.isEmpty(), qPrintable(error));
}

void TestModelDownloader::init()
{
    m_modelsDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_modelsDir->isValid());
    m_finalPath = m_modelsDir->path() + u"/models/model.gguf"_s;
    m_partPath = m_finalPath + u".part"_s;
    m_peer = std::make_unique<FaultPeer>(m_authority.serverConfiguration());
    QVERIFY(m_peer->listen());
}

void TestModelDownloader::cleanup()
{
    for (const QPointer<QSslSocket> &socket : std::as_const(m_heldOpen))
        if (socket)
            socket->abort();
    m_heldOpen.clear();
    m_peer.reset();
    m_modelsDir.reset();
}

ModelDownloadSettings TestModelDownloader::fastSettings(int maxRetries) const
{
    ModelDownloadSettings settings;
    settings.maxRetries = maxRetries;
    settings.retryDelayMs = 10;
    settings.stallTimeoutMs = 500;
    settings.tlsConfiguration = m_authority.clientConfiguration();
    return settings;
}

TestModelDownloader::Outcome TestModelDownloader::run(ModelDownloader &downloader)
{
    QSignalSpy finished(&downloader, &ModelDownloader::finished);
    downloader.start();
    if (finished.isEmpty())
        finished.wait(60000);
    Outcome outcome;
    if (finished.size() != 1)
        return outcome;
    outcome.end = finished.at(0).at(0).value<ModelDownloadEnd>();
    outcome.error = finished.at(0).at(1).toString();
    outcome.retries = downloader.retryCount();
    return outcome;
}

void TestModelDownloader::respondFor(Peer peer)
{
    const QByteArray content = m_content;
    const QString selfUrl = m_peer->url(u"/a/model.gguf"_s);
    const quint16 port = m_peer->port();
    m_peer->respond = [this, peer, content, selfUrl, port](int index, const FaultPeer::Request &request,
                                                            QSslSocket *socket) {
        const qint64 size = content.size();
        switch (peer)
        {
        case Peer::DropAfterN:
            if (index == 0)
                FaultPeer::reply(socket, 200, {lengthHeader(size)}, content.left(kDropAt));
            else
                FaultPeer::serveFile(socket, request, content, true);
            break;
        case Peer::IgnoreRange:
            FaultPeer::serveFile(socket, request, content, false);
            break;
        case Peer::NoLength4096Short:
            FaultPeer::reply(socket, 200, {}, content.left(size - 4096));
            break;
        case Peer::NoLength4097Short:
            FaultPeer::reply(socket, 200, {}, content.left(size - 4097));
            break;
        case Peer::WrongContentRange:
            if (index == 0)
                FaultPeer::reply(socket, 206,
                                 {lengthHeader(size - 500),
                                  "Content-Range: bytes 500-" + QByteArray::number(size - 1) + '/'
                                      + QByteArray::number(size)},
                                 content.mid(500));
            else
                FaultPeer::serveFile(socket, request, content, true);
            break;
        case Peer::RangeNotSatisfiableComplete:
        case Peer::RangeNotSatisfiableShorter:
            FaultPeer::reply(socket, 416, {"Content-Range: bytes */" + QByteArray::number(size), lengthHeader(0)}, {});
            break;
        case Peer::StallThenServe:
            if (index == 0)
            {
                socket->write("HTTP/1.1 200 OK\r\n" + lengthHeader(size) + "\r\n\r\n" + content.left(kStallAt));
                m_heldOpen.append(socket);
            }
            else
                FaultPeer::serveFile(socket, request, content, true);
            break;
        case Peer::NotFound:
            FaultPeer::reply(socket, 404, {lengthHeader(9)}, "not found");
            break;
        case Peer::ServerError:
            FaultPeer::reply(socket, 500, {lengthHeader(4)}, "oops");
            break;
        case Peer::RedirectToHttp:
            FaultPeer::reply(socket, 302,
                             {"Location: http://127.0.0.1:" + QByteArray::number(port) + "/a/model.gguf",
                              lengthHeader(0)},
                             {});
            break;
        case Peer::RedirectLoop:
            FaultPeer::reply(socket, 302, {"Location: " + selfUrl.toUtf8(), lengthHeader(0)}, {});
            break;
        case Peer::RedirectKeepsRange:
            if (request.line.startsWith("GET /a/"))
                FaultPeer::reply(socket, 302, {"Location: /b/model.gguf", lengthHeader(0)}, {});
            else
                FaultPeer::serveFile(socket, request, content, true);
            break;
        case Peer::LengthFarAbove:
            FaultPeer::reply(socket, 200, {lengthHeader(size * 3)}, content);
            break;
        case Peer::TwelveFailuresThenServe:
        case Peer::ThirteenFailures:
            if (index < (peer == Peer::TwelveFailuresThenServe ? 12 : 13))
                FaultPeer::reply(socket, 500, {lengthHeader(4)}, "oops");
            else
                FaultPeer::serveFile(socket, request, content, true);
            break;
        }
    };
}

void TestModelDownloader::faultPeerScenarios_data()
{
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<int>("partBytes"); // a correct prefix already in the part file; -1: 1000 wrong bytes
    QTest::addColumn<qint64>("catalogueExtra"); // added to the content's size for the catalogue size
    QTest::addColumn<int>("maxRetries");
    QTest::addColumn<ModelDownloadEnd>("end");
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QByteArray>("secondRange"); // range header of the second request; "-" for none sent
    QTest::addColumn<QString>("error");
    QTest::addColumn<qint64>("finalBytes"); // length of the complete file; -1 for the whole content

    using E = ModelDownloadEnd;
    const int size = m_content.size();
    QTest::newRow("drop after N bytes resumes") << Peer::DropAfterN << 0 << 0ll << 2 << E::Complete << 1 << 2
                                                << QByteArray("bytes=100000-") << QString() << -1ll;
    QTest::newRow("200 ignores the range: rewritten") << Peer::IgnoreRange << -1 << 0ll << 2 << E::Complete << 0
                                                      << 1 << QByteArray() << QString() << -1ll;
    QTest::newRow("no length, 4096 short: complete") << Peer::NoLength4096Short << 0 << 0ll << 2 << E::Complete
                                                     << 0 << 1 << QByteArray() << QString() << qint64(size - 4096);
    QTest::newRow("no length, 4097 short: retried") << Peer::NoLength4097Short << 0 << 0ll << 2 << E::Failed << 2
                                                    << 3 << QByteArray("bytes=295910-") << u"Stream closed early at 0.3 MB"_s
                                                    << 0ll;
    QTest::newRow("wrong Content-Range restarts from 0") << Peer::WrongContentRange << 1000 << 0ll << 2
                                                         << E::Complete << 1 << 2 << QByteArray("-") << QString()
                                                         << -1ll;
    QTest::newRow("416 for a complete part file") << Peer::RangeNotSatisfiableComplete << size << 5000ll << 2
                                                  << E::Complete << 0 << 1 << QByteArray() << QString() << -1ll;
    QTest::newRow("416 for a shorter part file") << Peer::RangeNotSatisfiableShorter << 1000 << 0ll << 1
                                                 << E::Failed << 1 << 2 << QByteArray("bytes=1000-")
                                                 << u"HTTP 416 from Hugging Face"_s << 0ll;
    QTest::newRow("stall fails the attempt, then resumes") << Peer::StallThenServe << 0 << 0ll << 2 << E::Complete
                                                           << 1 << 2 << QByteArray("bytes=50000-") << QString()
                                                           << -1ll;
    QTest::newRow("404") << Peer::NotFound << 0 << 0ll << 2 << E::Failed << 2 << 3 << QByteArray("-")
                         << u"HTTP 404 from Hugging Face"_s << 0ll;
    QTest::newRow("500") << Peer::ServerError << 0 << 0ll << 2 << E::Failed << 2 << 3 << QByteArray("-")
                         << u"HTTP 500 from Hugging Face"_s << 0ll;
    QTest::newRow("redirect to http is refused") << Peer::RedirectToHttp << 0 << 0ll << 1 << E::Failed << 1 << 2
                                                 << QByteArray("-") << QString() << 0ll;
    QTest::newRow("redirect loop") << Peer::RedirectLoop << 0 << 0ll << 0 << E::Failed << 0 << -1 << QByteArray()
                                   << QString() << 0ll;
    QTest::newRow("302 keeps the range") << Peer::RedirectKeepsRange << 1000 << 0ll << 2 << E::Complete << 0 << 2
                                         << QByteArray("bytes=1000-") << QString() << -1ll;
    QTest::newRow("length far above the catalogue size") << Peer::LengthFarAbove << 0 << 0ll << 1 << E::Failed << 1
                                                         << 2 << QByteArray("-") << QString() << 0ll;
    QTest::newRow("12 failures, then a 13th attempt succeeds") << Peer::TwelveFailuresThenServe << 0 << 0ll << 12
                                                               << E::Complete << 12 << 13 << QByteArray("-")
                                                               << QString() << -1ll;
    QTest::newRow("13 failures end the download") << Peer::ThirteenFailures << 0 << 0ll << 12 << E::Failed << 12
                                                  << 13 << QByteArray("-") << u"HTTP 500 from Hugging Face"_s << 0ll;
}

void TestModelDownloader::faultPeerScenarios()
{
    QFETCH(Peer, peer);
    QFETCH(int, partBytes);
    QFETCH(qint64, catalogueExtra);
    QFETCH(int, maxRetries);
    QFETCH(ModelDownloadEnd, end);
    QFETCH(int, retries);
    QFETCH(int, requests);
    QFETCH(QByteArray, secondRange);
    QFETCH(QString, error);
    QFETCH(qint64, finalBytes);

    respondFor(peer);
    QVERIFY(QDir().mkpath(m_modelsDir->path() + u"/models"_s));
    if (partBytes != 0)
        QVERIFY(writeFile(m_partPath, partBytes < 0 ? QByteArray(1000, 'x') : m_content.left(partBytes)));

    ModelDownloader downloader({m_peer->url(u"/a/model.gguf"_s), m_finalPath, m_content.size() + catalogueExtra},
                               fastSettings(maxRetries), [] { return false; });
    const Outcome outcome = run(downloader);
    QCOMPARE(outcome.end, end);
    QCOMPARE(outcome.retries, retries);
    if (requests >= 0)
        QCOMPARE(m_peer->requests.size(), requests);
    if (!error.isEmpty())
        QCOMPARE(outcome.error, error);
    if (!secondRange.isEmpty())
    {
        QVERIFY(m_peer->requests.size() >= 2);
        const FaultPeer::Request &second = m_peer->requests.at(1);
        if (secondRange == "-")
            QVERIFY2(!second.headers.contains("range"), second.header("range").constData());
        else
            QCOMPARE(second.header("range"), secondRange);
    }
    if (!m_peer->requests.isEmpty())
        QCOMPARE(m_peer->requests.first().header("user-agent"), QByteArray("Corvane-Fold8-MoE/2.1"));

    if (end == ModelDownloadEnd::Complete)
    {
        QVERIFY(!QFile::exists(m_partPath));
        const QByteArray expected = finalBytes < 0 ? m_content : m_content.left(finalBytes);
        QVERIFY(readFile(m_finalPath) == expected);
    }
    else
    {
        QVERIFY(!QFile::exists(m_finalPath));
    }
}

void TestModelDownloader::completePartFileMovesIntoPlaceWithoutRequest()
{
    QVERIFY(QDir().mkpath(m_modelsDir->path() + u"/models"_s));
    QVERIFY(writeFile(m_finalPath, "an older, shorter file"));
    QVERIFY(writeFile(m_partPath, m_content));
    ModelDownloader downloader({m_peer->url(u"/a/model.gguf"_s), m_finalPath, m_content.size()}, fastSettings(),
                               [] { return false; });
    const Outcome outcome = run(downloader);
    QCOMPARE(outcome.end, ModelDownloadEnd::Complete);
    QCOMPARE(m_peer->requests.size(), 0);
    QVERIFY(readFile(m_finalPath) == m_content);
    QVERIFY(!QFile::exists(m_partPath));
}

void TestModelDownloader::emptyAddressFailsEveryAttempt()
{
    for (const QString &url : {QString(), u"not a url"_s, u"http://127.0.0.1:1/plain-http.gguf"_s})
    {
        ModelDownloader downloader({url, m_finalPath, 1000}, fastSettings(12), [] { return false; });
        QSignalSpy retries(&downloader, &ModelDownloader::retrying);
        const Outcome outcome = run(downloader);
        QCOMPARE(outcome.end, ModelDownloadEnd::Failed);
        QCOMPARE(outcome.retries, 12);
        QCOMPARE(retries.size(), 12);
        QVERIFY2(outcome.error.startsWith(u"Not a usable https address"_s), qPrintable(outcome.error));
    }
}

void TestModelDownloader::untrustedCertificateFails()
{
    respondFor(Peer::IgnoreRange);
    ModelDownloadSettings settings = fastSettings(1);
    settings.tlsConfiguration.reset(); // the system's authorities only
    ModelDownloader downloader({m_peer->url(u"/a/model.gguf"_s), m_finalPath, m_content.size()}, settings,
                               [] { return false; });
    const Outcome outcome = run(downloader);
    QCOMPARE(outcome.end, ModelDownloadEnd::Failed);
    QCOMPARE(outcome.retries, 1);
    QCOMPARE(m_peer->requests.size(), 0);
    QVERIFY(!QFile::exists(m_finalPath));
}

void TestModelDownloader::pauseInTheBodyKeepsThePartFile()
{
    // The head and a first piece, a second piece later, then nothing.
    m_peer->respond = [this](int, const FaultPeer::Request &, QSslSocket *socket) {
        socket->write("HTTP/1.1 200 OK\r\n" + lengthHeader(m_content.size()) + "\r\n\r\n" + m_content.left(20000));
        m_heldOpen.append(socket);
        QTimer::singleShot(300, socket, [this, socket] { socket->write(m_content.mid(20000, 20000)); });
    };
    bool paused = false;
    ModelDownloadSettings settings = fastSettings(2);
    settings.stallTimeoutMs = 5000;
    ModelDownloader downloader({m_peer->url(u"/a/model.gguf"_s), m_finalPath, m_content.size()}, settings,
                               [&paused] { return paused; });
    connect(&downloader, &ModelDownloader::bytesChanged, this, [&paused](qint64 done, qint64) {
        if (done > 0)
            paused = true; // seen with the next piece
    });
    QSignalSpy retries(&downloader, &ModelDownloader::retrying);
    const Outcome outcome = run(downloader);
    QCOMPARE(outcome.end, ModelDownloadEnd::Paused);
    QCOMPARE(retries.size(), 0);
    QCOMPARE(m_peer->requests.size(), 1);
    const QByteArray part = readFile(m_partPath);
    QVERIFY(!part.isEmpty());
    QVERIFY(part.size() < 40000);
    QVERIFY(m_content.startsWith(part));
    QVERIFY(!QFile::exists(m_finalPath));
}

void TestModelDownloader::fullDiskFailsTheAttempt()
{
    respondFor(Peer::IgnoreRange);
    QVERIFY(QDir().mkpath(m_modelsDir->path() + u"/models"_s));
    // Every write to /dev/full fails with "no space left".
    QVERIFY(QFile::link(u"/dev/full"_s, m_partPath));
    ModelDownloader downloader({m_peer->url(u"/a/model.gguf"_s), m_finalPath, m_content.size()}, fastSettings(1),
                               [] { return false; });
    const Outcome outcome = run(downloader);
    QCOMPARE(outcome.end, ModelDownloadEnd::Failed);
    QCOMPARE(outcome.retries, 1);
    QVERIFY2(outcome.error.startsWith(u"Cannot write "_s), qPrintable(outcome.error));
    QVERIFY(!QFile::exists(m_finalPath));
}

void TestModelDownloader::rateWindowsReportTheRate()
{
    // Ten pieces 60 ms apart: the windows close every 250 ms or more.
    m_peer->respond = [this](int, const FaultPeer::Request &, QSslSocket *socket) {
        socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n" + lengthHeader(m_content.size()) + "\r\n\r\n");
        const qsizetype piece = m_content.size() / 10 + 1;
        for (int i = 0; i < 10; ++i)
            QTimer::singleShot(60 * i, socket, [this, socket, piece, i] {
                socket->write(m_content.mid(i * piece, piece));
                if (i == 9)
                    socket->disconnectFromHost();
            });
    };
    ModelDownloader downloader({m_peer->url(u"/a/model.gguf"_s), m_finalPath, m_content.size()}, fastSettings(0),
                               [] { return false; });
    QSignalSpy rates(&downloader, &ModelDownloader::rateMeasured);
    const Outcome outcome = run(downloader);
    QCOMPARE(outcome.end, ModelDownloadEnd::Complete);
    QVERIFY2(rates.size() >= 1 && rates.size() <= 3, qPrintable(QString::number(rates.size())));
    for (const QList<QVariant> &sample : std::as_const(rates))
    {
        QVERIFY(sample.at(0).toDouble() > 0.0);
        QVERIFY(sample.at(1).toString().contains(u':'));
    }
}

QTEST_GUILESS_MAIN(TestModelDownloader)
#include "testmodeldownloader.moc"
