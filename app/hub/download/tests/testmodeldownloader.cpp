// The downloader against an in-process HTTPS peer that misbehaves on purpose.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include "common/regularfile.h"
#include "filesizelimit.h"
#include "faultpeer.h"
#include "hub/download/modeldownloader.h"
#include "peerbehaviours.h"
#include "plantedpaths.h"
#include "testauthority.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // Gives the same bytes on each run, so a prefix or a tail of the content can be compared
    // exactly after a resume.
    QByteArray makeContent(qsizetype size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        quint32 x = 0x9e3779b9u;
        for (qsizetype i = 0; i < size; ++i)
        {
            // A linear congruential step modulo 2^32. Its low bits repeat quickly, the lowest byte
            // every 256 steps, so the top byte is used; otherwise a piece stored 256 or 4096 bytes
            // off its place could still match.
            x = x * 1664525u + 1013904223u;
            bytes[i] = char(x >> 24);
        }
        return bytes;
    }

    // Replaces what the file held and counts a short write as failure. It makes no folders, so
    // callers run mkpath() first. The file is closed on return, before a downloader looks at it.
    bool writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }

    // A missing or unreadable file looks the same as an empty one here; tests that care check
    // existence or length as well.
    QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Carries no line ending; the caller adds it, and the blank line that ends the head.
    QByteArray lengthHeader(qint64 n)
    {
        return "Content-Length: " + QByteArray::number(n);
    }

    QString kindOf(const QString &path)
    {
        const QFileInfo info(path);
        // The link test comes first because exists(), isDir() and isFile() follow links: a link to
        // outside.txt would otherwise be reported as "file", and a dangling one as "none".
        if (info.isSymLink())
            return u"link"_s;
        if (!info.exists())
            return u"none"_s;
        // A FIFO exists but is neither folder nor regular file, so it comes out as "other".
        return info.isDir() ? u"folder"_s : info.isFile() ? u"file"_s : u"other"_s;
    }

    // A missing file counts as 0 bytes, so a row expecting 0 accepts both no part file and an
    // empty one.
    qint64 partLength(const QString &path)
    {
        const QFileInfo info(path);
        return info.exists() ? info.size() : 0;
    }


    // What stands at the part or final path before the download starts.
    enum class Planted
    {
        // A plain open of a FIFO for writing blocks until someone reads it, which would also stop
        // the event loop and with it the timeout in run().
        FifoAtPart,
        // Writing through the link would change the file it points to.
        LinkAtPart,
        FolderAtPart,
        // With the part already whole, only the move into place is left to fail; the next case has
        // to fetch the body first.
        FolderAtFinalWithCompletePart,
        FolderAtFinalWhileDownloading,
        LinkAtFinalWithCompletePart,
        PartLongerThanTheModel,
    };
}

// Test columns and QVariant::value() carry these enums as metatypes. The macro must stand at
// global scope, so it comes after the unnamed namespace has closed.
Q_DECLARE_METATYPE(PeerBehaviour)
Q_DECLARE_METATYPE(Planted)
Q_DECLARE_METATYPE(ModelDownloadEnd)

class TestModelDownloader : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase() once, but init() and cleanup() around each test function and
    // each data row. A row therefore starts with an empty folder and a new peer whose request list
    // is empty.
    void initTestCase();
    void init();
    void cleanup();

    void faultPeerScenarios_data();
    void faultPeerScenarios();
    void plantedPathsAreRefused_data();
    void plantedPathsAreRefused();
    void completePartFileMovesIntoPlaceWithoutRequest();
    void downloadsArePrivate();
    void emptyAddressFailsEveryAttempt();
    void untrustedCertificateFails();
    void pauseInTheBodyKeepsThePartFile();
    void fullDiskFailsTheAttempt();
    void rateWindowsReportTheRate();

private:
    // The defaults stay in place unless exactly one end was reported; -1 retries matches no
    // expected count, so such a run cannot pass by chance where retries are compared.
    struct Outcome
    {
        ModelDownloadEnd end = ModelDownloadEnd::Failed;
        QString error;
        int retries = -1;
        QList<ModelDownloadEnd> ends; // every end reported, to the last event
    };

    Outcome run(ModelDownloader &downloader);
    ModelDownloadSettings fastSettings(int maxRetries = 2) const;
    void respondFor(PeerBehaviour behaviour);

    // Outlives the single tests, because m_authority holds only paths into this folder and the
    // configurations read the files again each time.
    QTemporaryDir m_authorityDir;
    TestAuthority m_authority;
    std::unique_ptr<QTemporaryDir> m_modelsDir;
    std::unique_ptr<FaultPeer> m_peer;
    // Guarded pointers, since a socket may be deleted before cleanup() gets to it.
    QList<QPointer<QSslSocket>> m_heldOpen;
    // The tables below spell out offsets that follow from this size, such as 300006 and 295911,
    // and texts such as "0.3 MB"; a new size means new numbers there. It must also stay above
    // kDropAt and kStallAt.
    QByteArray m_content = makeContent(300007);
    QString m_finalPath;
    QString m_partPath;
};

// The authority is made once because it costs three openssl runs. If this fails, Qt Test runs none
// of the test functions.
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
    // The "models" folder is deliberately not made here: downloadsArePrivate() checks the mode of
    // the one the download makes. Tests that put a file there first make it themselves.
    m_finalPath = m_modelsDir->path() + u"/models/model.gguf"_s;
    // Must be the name the downloader derives from the final path, or planted part files would go
    // unnoticed.
    m_partPath = m_finalPath + u".part"_s;
    m_peer = std::make_unique<FaultPeer>(m_authority.serverConfiguration());
    QVERIFY(m_peer->listen());
}

// Held sockets are aborted while the peer still exists, then the peer goes, then the folder.
// Clearing the list keeps one row's sockets out of the next. It also runs after a failed test.
void TestModelDownloader::cleanup()
{
    for (const QPointer<QSslSocket> &socket : std::as_const(m_heldOpen))
        if (socket)
            socket->abort();
    m_heldOpen.clear();
    m_peer.reset();
    m_modelsDir.reset();
}

// `maxRetries` counts the attempts after the first, so 2 allows three attempts and 0 just one.
ModelDownloadSettings TestModelDownloader::fastSettings(int maxRetries) const
{
    ModelDownloadSettings settings;
    settings.maxRetries = maxRetries;
    settings.retryDelayMs = 10;
    // Long enough for a handshake on a loaded machine; the stall rows wait
    // out two windows.
    settings.stallTimeoutMs = 3000;
    // The slow peer's one byte every 50 ms comes to about 60 bytes in 3000 ms, far below this, so
    // it counts as stalled although data keeps coming.
    settings.stallMinBytes = 1024;
    settings.tlsConfiguration = m_authority.clientConfiguration();
    return settings;
}

// Runs one download to its end and gathers what it reported. The spy is attached before start(),
// so an end reported from inside start() is caught too.
TestModelDownloader::Outcome TestModelDownloader::run(ModelDownloader &downloader)
{
    QSignalSpy finished(&downloader, &ModelDownloader::finished);
    downloader.start();
    // wait() waits for a further signal; calling it after the end was already reported would idle
    // for the full 60 seconds.
    if (finished.isEmpty())
        finished.wait(60000);
    Outcome outcome;
    for (const QList<QVariant> &signal : std::as_const(finished))
        outcome.ends.append(signal.at(0).value<ModelDownloadEnd>());
    // No end, or more than one: `ends` shows which, and the other fields keep their defaults.
    if (finished.size() != 1)
        return outcome;
    outcome.end = finished.at(0).at(0).value<ModelDownloadEnd>();
    outcome.error = finished.at(0).at(1).toString();
    outcome.retries = downloader.retryCount();
    return outcome;
}

// Replaces the peer's responder, so one test can change behaviour between two downloads, as
// downloadsArePrivate() does. init() must have made the peer.
void TestModelDownloader::respondFor(PeerBehaviour behaviour)
{
    m_peer->respond = peerBehaviour(behaviour, *m_peer, m_content, &m_heldOpen);
}

void TestModelDownloader::faultPeerScenarios_data()
{
    // The values streamed into a row must match these columns in order and type, which is why the
    // qint64 ones are written as -1ll and 0ll and the part length is cast to int.
    QTest::addColumn<PeerBehaviour>("peer");
    QTest::addColumn<int>("partBytes"); // a correct prefix already in the part file; -1: 1000 wrong bytes
    QTest::addColumn<qint64>("catalogueSize"); // -1: the content's size
    QTest::addColumn<int>("maxRetries");
    QTest::addColumn<ModelDownloadEnd>("end");
    QTest::addColumn<int>("retries");
    // -1 leaves the count unchecked, as for the redirect loop. An empty `secondRange` or `error`
    // is likewise not checked.
    QTest::addColumn<int>("requests");
    QTest::addColumn<QByteArray>("secondRange"); // range header of the second request; "-" for none sent
    QTest::addColumn<QString>("error");          // how the error text begins
    QTest::addColumn<qint64>("finalBytes");      // length of the complete file; -1 for the whole content
    QTest::addColumn<qint64>("partAfter");       // length of the part file left after a failure; -1: not checked

    using E = ModelDownloadEnd;
    using P = PeerBehaviour;
    const qint64 size = m_content.size();
    const QString announced = u"The server announced %1 bytes where %2 were expected"_s;
    const QString range = u"The server's range \"%1\" does not continue the file at byte %2 of %3"_s;
    // Peers that behave, or misbehave in ways a retry mends.
    QTest::newRow("drop after N bytes resumes") << P::DropAfterN << 0 << -1ll << 2 << E::Complete << 1 << 2
                                                << QByteArray("bytes=100000-") << QString() << -1ll << -1ll;
    // The part starts as 1000 wrong bytes. A 200 carries the file from byte 0, so it must replace
    // them; appending would leave them at the front and fail the final comparison.
    QTest::newRow("200 ignores the range: rewritten") << P::IgnoreRange << -1 << -1ll << 2 << E::Complete << 0 << 1
                                                      << QByteArray() << QString() << -1ll << -1ll;
    // Without a stated length only the catalogue's size says where the file
    // ends: complete at exactly that size, a short end by any amount resumed.
    const QString closedEarly = u"Stream closed early at 0.3 MB"_s;
    QTest::newRow("no length, whole: complete") << P::NoLengthWhole << 0 << -1ll << 2 << E::Complete << 0 << 1
                                                << QByteArray() << QString() << -1ll << -1ll;
    // Each of the three attempts ends one byte short. The second asks from 300006, gets the short
    // file again and must rewrite the part, so 300006 bytes remain at the end.
    QTest::newRow("no length, 1 short: retried") << P::NoLengthOneShort << 0 << -1ll << 2 << E::Failed << 2 << 3
                                                 << QByteArray("bytes=300006-") << closedEarly << 0ll << size - 1;
    // 300007 - 4096 = 295911 is where the next request starts; the row below moves it by one byte.
    QTest::newRow("no length, 4096 short: retried") << P::NoLength4096Short << 0 << -1ll << 2 << E::Failed << 2 << 3
                                                    << QByteArray("bytes=295911-") << closedEarly << 0ll << size - 4096;
    QTest::newRow("no length, 4097 short: retried") << P::NoLength4097Short << 0 << -1ll << 2 << E::Failed << 2 << 3
                                                    << QByteArray("bytes=295910-") << closedEarly << 0ll << size - 4097;
    QTest::newRow("no length, 4000 short: resumed to the whole file")
        << P::NoLengthShortThenServe << 0 << -1ll << 2 << E::Complete << 1 << 2 << QByteArray("bytes=296007-")
        << QString() << -1ll << -1ll;
    // The reply starts at byte 500 where 1000 was asked. Nothing of it may be stored, so the retry
    // still asks from 1000.
    QTest::newRow("206 from another start: refused, the part kept and resumed")
        << P::WrongRangeStart << 1000 << -1ll << 2 << E::Complete << 1 << 2 << QByteArray("bytes=1000-") << QString()
        << -1ll << -1ll;
    // The same reply with no retry allowed, which brings its message and the untouched 1000 bytes
    // into view.
    QTest::newRow("206 from another start: refused, the part kept")
        << P::WrongRangeStart << 1000 << -1ll << 0 << E::Failed << 0 << 1 << QByteArray()
        << range.arg(u"bytes 500-%1/%2"_s.arg(size - 1).arg(size)).arg(1000).arg(size) << 0ll << 1000ll;
    // The 50000 bytes that came before the stall are kept, and the second request starts right
    // after them.
    QTest::newRow("stall fails the attempt, then resumes") << P::StallThenServe << 0 << -1ll << 2 << E::Complete << 1
                                                           << 2 << QByteArray("bytes=50000-") << QString() << -1ll
                                                           << -1ll;
    // The error reply's body must not reach the part file; with nothing stored, the retry carries
    // no range header.
    QTest::newRow("404") << P::NotFound << 0 << -1ll << 2 << E::Failed << 2 << 3 << QByteArray("-")
                         << u"HTTP 404 from Hugging Face"_s << 0ll << 0ll;
    QTest::newRow("500") << P::ServerError << 0 << -1ll << 2 << E::Failed << 2 << 3 << QByteArray("-")
                         << u"HTTP 500 from Hugging Face"_s << 0ll << 0ll;
    // Both requests are the two attempts at the https address; the redirect itself is not
    // followed.
    QTest::newRow("redirect to http is refused") << P::RedirectToHttp << 0 << -1ll << 1 << E::Failed << 1 << 2
                                                 << QByteArray("-") << QString() << 0ll << 0ll;
    QTest::newRow("redirect loop") << P::RedirectLoop << 0 << -1ll << 0 << E::Failed << 0 << -1 << QByteArray()
                                   << QString() << 0ll << 0ll;
    // No retry but two requests: the second is the redirected one, and it must still ask from byte
    // 1000.
    QTest::newRow("302 keeps the range") << P::RedirectKeepsRange << 1000 << -1ll << 2 << E::Complete << 0 << 2
                                         << QByteArray("bytes=1000-") << QString() << -1ll << -1ll;
    // Twelve retries after the first attempt make 13 requests, the last of which succeeds. The
    // next row has one failure more and so runs out.
    QTest::newRow("12 failures, then a 13th attempt succeeds") << P::TwelveFailuresThenServe << 0 << -1ll << 12
                                                               << E::Complete << 12 << 13 << QByteArray("-")
                                                               << QString() << -1ll << -1ll;
    QTest::newRow("13 failures end the download") << P::ThirteenFailures << 0 << -1ll << 12 << E::Failed << 12 << 13
                                                  << QByteArray("-") << u"HTTP 500 from Hugging Face"_s << 0ll << 0ll;

    // Peers that would hand over a wrong file as complete: each is refused,
    // a sound part file is kept, and no final file appears.
    QTest::newRow("Content-Length of half the file") << P::HalfLength << 0 << -1ll << 1 << E::Failed << 1 << 2
                                                     << QByteArray("-") << announced.arg(size / 2).arg(size) << 0ll
                                                     << 0ll;
    // The range starts at the right byte but ends at 999 of 300007, so it could not complete the
    // file and is refused with nothing stored.
    QTest::newRow("a 206 covering bytes 0-999 only")
        << P::FirstThousandOnly << 0 << -1ll << 1 << E::Failed << 1 << 2 << QByteArray("-")
        << range.arg(u"bytes 0-999/%1"_s.arg(size)).arg(0).arg(size) << 0ll << 0ll;
    // The asked start is right, but the range ends at 299006 while the last byte is 300006. The
    // 1000 bytes already there are kept.
    QTest::newRow("a 206 at the right start, short of the total")
        << P::RangeShortOfTotal << 1000 << -1ll << 1 << E::Failed << 1 << 2 << QByteArray("bytes=1000-")
        << range.arg(u"bytes 1000-%1/%2"_s.arg(size - 1001).arg(size)).arg(1000).arg(size) << 0ll << 1000ll;
    // A 200 normally rewrites the part, so the announced 900021 bytes have to be judged before the
    // part is emptied.
    QTest::newRow("a 200 announcing too much leaves the part alone")
        << P::LengthFarAbove << 1000 << -1ll << 1 << E::Failed << 1 << 2 << QByteArray("bytes=1000-")
        << announced.arg(size * 3).arg(size) << 0ll << 1000ll;
    const QString tooMuch = u"The server sent more than the model's 0.3 MB"_s;
    QTest::newRow("a body of 1.5 times the size") << P::BodyOneAndAHalf << 0 << -1ll << 1 << E::Failed << 1 << 2
                                                  << QByteArray("-") << tooMuch << 0ll << 0ll;
    // Once a body has run past the model's size, what was stored is dropped: the retry sends no
    // range although the first attempt began with 1000 bytes.
    QTest::newRow("an endless body, the retry included") << P::EndlessBody << 1000 << -1ll << 1 << E::Failed << 1
                                                         << 2 << QByteArray("-") << tooMuch << 0ll << 0ll;
    // The catalogue size is set to the gzip length, so the length check passes and only the
    // encoding is left to refuse the reply.
    QTest::newRow("a gzip-encoded body of the catalogue's length")
        << P::GzipEncoded << 0 << qint64(gzipEncoded(m_content).size()) << 1 << E::Failed << 1 << 2
        << QByteArray("-") << u"The server sent the file gzip-encoded, not as stored"_s << 0ll << 0ll;
    // The part holds 300007 bytes but the catalogue says 305007. A 416 naming 300007 as the total
    // must not make the part count as complete.
    QTest::newRow("a 416 naming the part file's own length")
        << P::RangeNotSatisfiable << int(size) << size + 5000 << 1 << E::Failed << 1 << 2
        << QByteArray("bytes=300007-") << u"HTTP 416 from Hugging Face"_s << 0ll << size;
    QTest::newRow("a 260-byte HTML page") << P::HtmlPage << 0 << -1ll << 1 << E::Failed << 1 << 2 << QByteArray("-")
                                          << announced.arg(260).arg(size) << 0ll << 0ll;
    // Without a length the page passes for the start of the file until the stream ends early. Its
    // 260 bytes stay, and the retry's full reply replaces them, leaving 260 and not 520.
    QTest::newRow("a 260-byte HTML page without a length")
        << P::HtmlPageNoLength << 0 << -1ll << 1 << E::Failed << 1 << 2 << QByteArray("bytes=260-")
        << u"Stream closed early at 0.0 MB"_s << 0ll << 260ll;
    // How many bytes arrive before the stall depends on timing, so the part's length is not
    // checked.
    QTest::newRow("one byte every 50 ms is a stall") << P::SlowDrip << 0 << -1ll << 0 << E::Failed << 0 << 1
                                                     << QByteArray() << u"Stalled: "_s << 0ll << -1ll;
    // The bytes received decide where to resume, not the announced length: 300007 - 2000 = 298007.
    QTest::newRow("chunked, closing 2000 bytes short of its Content-Length")
        << P::ChunkedShortOfLength << 0 << -1ll << 1 << E::Failed << 1 << 2
        << QByteArray("bytes=%1-").replace("%1", QByteArray::number(size - 2000)) << u"Stream closed early at 0.3 MB"_s
        << 0ll << size - 2000;
}

void TestModelDownloader::faultPeerScenarios()
{
    QFETCH(PeerBehaviour, peer);
    QFETCH(int, partBytes);
    QFETCH(qint64, catalogueSize);
    QFETCH(int, maxRetries);
    QFETCH(ModelDownloadEnd, end);
    QFETCH(int, retries);
    QFETCH(int, requests);
    QFETCH(QByteArray, secondRange);
    QFETCH(QString, error);
    QFETCH(qint64, finalBytes);
    QFETCH(qint64, partAfter);

    respondFor(peer);
    QVERIFY(QDir().mkpath(m_modelsDir->path() + u"/models"_s));
    // 0 leaves the part path empty, which is different from planting an empty file.
    if (partBytes != 0)
        QVERIFY(writeFile(m_partPath, partBytes < 0 ? QByteArray(1000, 'x') : m_content.left(partBytes)));

    ModelDownloader downloader({m_peer->url(u"/a/model.gguf"_s), m_finalPath,
                                catalogueSize < 0 ? m_content.size() : catalogueSize},
                               fastSettings(maxRetries), [] { return false; });
    const Outcome outcome = run(downloader);
    // Compared first, because a missing or repeated end leaves the other fields of the outcome at
    // their defaults.
    QCOMPARE(outcome.ends, QList<ModelDownloadEnd>{end});
    QCOMPARE(outcome.end, end);
    QCOMPARE(outcome.retries, retries);
    if (requests >= 0)
        QCOMPARE(m_peer->requests.size(), requests);
    if (!error.isEmpty())
        QVERIFY2(outcome.error.startsWith(error), qPrintable(outcome.error));
    if (!secondRange.isEmpty())
    {
        QVERIFY(m_peer->requests.size() >= 2);
        // This is the second request the peer saw, which may be a retry or the follow-up of a
        // redirect.
        const FaultPeer::Request &second = m_peer->requests.at(1);
        if (secondRange == "-")
            QVERIFY2(!second.headers.contains("range"), second.header("range").constData());
        else
            QCOMPARE(second.header("range"), secondRange);
    }
    if (!m_peer->requests.isEmpty())
    {
        QCOMPARE(m_peer->requests.first().header("user-agent"), QByteArray("Corvane-Fold8-MoE/2.1"));
        // Asking for identity matters because a reply in another encoding is refused.
        QCOMPARE(m_peer->requests.first().header("accept-encoding"), QByteArray("identity"));
    }

    if (end == ModelDownloadEnd::Complete)
    {
        QVERIFY(!QFile::exists(m_partPath));
        const QByteArray expected = finalBytes < 0 ? m_content : m_content.left(finalBytes);
        QVERIFY(readFile(m_finalPath) == expected);
    }
    else
    {
        QVERIFY(!QFile::exists(m_finalPath));
        // What is kept is never more than the model, and the file's own
        // first bytes wherever the peer sent those.
        const QByteArray part = readFile(m_partPath);
        if (partAfter >= 0)
            QCOMPARE(partLength(m_partPath), partAfter);
        QVERIFY(part.size() <= m_content.size());
        // Two cases are left out because their part file need not hold model bytes: the planted
        // wrong bytes and the HTML page.
        if (partBytes >= 0 && peer != PeerBehaviour::HtmlPageNoLength)
            QVERIFY(m_content.startsWith(part));
    }
}

void TestModelDownloader::plantedPathsAreRefused_data()
{
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<ModelDownloadEnd>("end");
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("partKind");  // what stands at the part path afterwards
    QTest::addColumn<QString>("finalKind"); // and at the final path

    using E = ModelDownloadEnd;
    const QString notRegular = u"is not a regular file; it is left as it is"_s;
    // No request and no retry, although one is allowed: the refusal comes before the peer is asked
    // and ends the download. The link and folder rows below expect the same.
    QTest::newRow("a FIFO at the part path") << Planted::FifoAtPart << E::Failed << 0 << 0 << notRegular << u"other"_s
                                             << u"none"_s;
    QTest::newRow("a link at the part path") << Planted::LinkAtPart << E::Failed << 0 << 0 << notRegular << u"link"_s
                                             << u"none"_s;
    QTest::newRow("a folder at the part path") << Planted::FolderAtPart << E::Failed << 0 << 0 << notRegular
                                               << u"folder"_s << u"none"_s;
    // The part is already whole, so both attempts only try the move and the peer is never asked.
    QTest::newRow("a folder at the final path") << Planted::FolderAtFinalWithCompletePart << E::Failed << 1 << 0
                                                << u"Cannot move the download into place: "_s << u"file"_s
                                                << u"folder"_s;
    // The first attempt fetches the body and fails at the move; the retry finds the part complete
    // and makes no second request.
    QTest::newRow("a folder at the final path, the body downloaded")
        << Planted::FolderAtFinalWhileDownloading << E::Failed << 1 << 1 << u"Cannot move the download into place: "_s
        << u"file"_s << u"folder"_s;
    // The move replaces the link itself and does not write through it, so a regular file stands
    // there afterwards.
    QTest::newRow("a link at the final path is replaced, its target kept")
        << Planted::LinkAtFinalWithCompletePart << E::Complete << 0 << 0 << QString() << u"none"_s << u"file"_s;
    // One retry but one request: the first attempt ends at the overlong part without asking the
    // peer, and the second fetches the whole file.
    QTest::newRow("a part longer than the model is started again")
        << Planted::PartLongerThanTheModel << E::Complete << 1 << 1 << QString() << u"none"_s << u"file"_s;
}

void TestModelDownloader::plantedPathsAreRefused()
{
    QFETCH(Planted, planted);
    QFETCH(ModelDownloadEnd, end);
    QFETCH(int, retries);
    QFETCH(int, requests);
    QFETCH(QString, error);
    QFETCH(QString, partKind);
    QFETCH(QString, finalKind);

    respondFor(PeerBehaviour::ServeRanges);
    QVERIFY(QDir().mkpath(m_modelsDir->path() + u"/models"_s));
    // The target of the planted links. It is written in each row and compared at the end, so a
    // write through a link would show.
    const QString outside = m_modelsDir->path() + u"/outside.txt"_s;
    const QByteArray outsideBytes = "the user's own file";
    QVERIFY(writeFile(outside, outsideBytes));
    switch (planted)
    {
    case Planted::FifoAtPart:
        QVERIFY(plantPath(PlantedPath::Fifo, m_partPath));
        break;
    case Planted::LinkAtPart:
        QVERIFY(plantPath(PlantedPath::LinkTo, m_partPath, outside));
        break;
    case Planted::FolderAtPart:
        QVERIFY(plantPath(PlantedPath::Folder, m_partPath));
        break;
    case Planted::FolderAtFinalWithCompletePart:
        QVERIFY(plantPath(PlantedPath::Folder, m_finalPath));
        QVERIFY(writeFile(m_partPath, m_content));
        break;
    case Planted::FolderAtFinalWhileDownloading:
        QVERIFY(plantPath(PlantedPath::Folder, m_finalPath));
        break;
    case Planted::LinkAtFinalWithCompletePart:
        QVERIFY(plantPath(PlantedPath::LinkTo, m_finalPath, outside));
        QVERIFY(writeFile(m_partPath, m_content));
        break;
    case Planted::PartLongerThanTheModel:
        // Ten bytes past the model's end, 300017 in all; the right prefix does not rescue it.
        QVERIFY(writeFile(m_partPath, m_content + "0123456789"));
        break;
    }

    ModelDownloader downloader({m_peer->url(u"/a/model.gguf"_s), m_finalPath, m_content.size()}, fastSettings(1),
                               [] { return false; });
    const Outcome outcome = run(downloader);
    QCOMPARE(outcome.ends, QList<ModelDownloadEnd>{end});
    QCOMPARE(outcome.end, end);
    QCOMPARE(outcome.retries, retries);
    QCOMPARE(m_peer->requests.size(), requests);
    if (!error.isEmpty())
        QVERIFY2(outcome.error.contains(error), qPrintable(outcome.error));
    QCOMPARE(kindOf(m_partPath), partKind);
    QCOMPARE(kindOf(m_finalPath), finalKind);
    // Nothing outside the download's own files is written.
    QCOMPARE(readFile(outside), outsideBytes);
    if (finalKind == u"file"_s)
        QVERIFY(readFile(m_finalPath) == m_content);
    if (planted == Planted::FolderAtFinalWithCompletePart || planted == Planted::FolderAtFinalWhileDownloading)
    {
        QVERIFY(readFile(m_partPath) == m_content); // kept for the next try
        QVERIFY(QDir(m_finalPath).isEmpty());
    }
}

void TestModelDownloader::completePartFileMovesIntoPlaceWithoutRequest()
{
    QVERIFY(QDir().mkpath(m_modelsDir->path() + u"/models"_s));
    // The older file at the final path must give way to the finished part.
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

// An empty address, one that is no URL and one with plain http fail in the same way. They use up
// the retries like other failures: 13 attempts, with `retrying` sent between them 12 times.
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
    // This peer would serve the whole file, so a connection let through by mistake would end as
    // Complete.
    respondFor(PeerBehaviour::IgnoreRange);
    ModelDownloadSettings settings = fastSettings(1);
    settings.tlsConfiguration.reset(); // the system's authorities only
    ModelDownloader downloader({m_peer->url(u"/a/model.gguf"_s), m_finalPath, m_content.size()}, settings,
                               [] { return false; });
    const Outcome outcome = run(downloader);
    QCOMPARE(outcome.end, ModelDownloadEnd::Failed);
    QCOMPARE(outcome.retries, 1);
    // The handshake fails before any HTTP is sent, so the peer sees no request although two
    // attempts were made.
    QCOMPARE(m_peer->requests.size(), 0);
    QVERIFY(!QFile::exists(m_finalPath));
}

void TestModelDownloader::pauseInTheBodyKeepsThePartFile()
{
    // The head and a first piece, a second piece later, then nothing.
    m_peer->respond = [this](int, const FaultPeer::Request &, QSslSocket *socket) {
        socket->write("HTTP/1.1 200 OK\r\n" + lengthHeader(m_content.size()) + "\r\n\r\n" + m_content.left(20000));
        m_heldOpen.append(socket);
        // The socket is the timer's context, so the second write is dropped if the socket is gone
        // by then.
        QTimer::singleShot(300, socket, [this, socket] { socket->write(m_content.mid(20000, 20000)); });
    };
    // Declared before the downloader, whose pause check and signal handler both refer to it.
    bool paused = false;
    ModelDownloadSettings settings = fastSettings(2);
    // Longer than the 300 ms between the pieces by a wide margin, so the pause ends the download
    // and not a stall.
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
    // A pause is not a failed attempt, so nothing is retried.
    QCOMPARE(retries.size(), 0);
    QCOMPARE(m_peer->requests.size(), 1);
    const QByteArray part = readFile(m_partPath);
    QVERIFY(!part.isEmpty());
    // Below the 40000 bytes sent in total: the pause took effect before both pieces were stored.
    QVERIFY(part.size() < 40000);
    QVERIFY(m_content.startsWith(part));
    QVERIFY(!QFile::exists(m_finalPath));
}

void TestModelDownloader::fullDiskFailsTheAttempt()
{
    respondFor(PeerBehaviour::IgnoreRange);
    QVERIFY(QDir().mkpath(m_modelsDir->path() + u"/models"_s));
    ModelDownloader downloader({m_peer->url(u"/a/model.gguf"_s), m_finalPath, m_content.size()}, fastSettings(1),
                               [] { return false; });
    // Declared outside the block so that the limit has ended before the checks below and the next
    // tests.
    Outcome outcome;
    {
        // Writes past 100,000 bytes fail with "file too large", as on a full disk.
        const FileSizeLimit limit(100000);
        outcome = run(downloader);
    }
    QCOMPARE(outcome.end, ModelDownloadEnd::Failed);
    // A failed write is retried like a network failure, and the second attempt meets the same
    // limit.
    QCOMPARE(outcome.retries, 1);
    QVERIFY2(outcome.error.startsWith(u"Cannot write "_s), qPrintable(outcome.error));
    QVERIFY(!QFile::exists(m_finalPath));
}

void TestModelDownloader::downloadsArePrivate()
{
    // The folder is made by the download; a part file kept after a failure
    // is this account's only, and so is the model an old part file readable
    // by all becomes.
    const QString folder = m_modelsDir->path() + u"/models"_s;
    // Keeps just the permission bits. A path that is missing gives 0, which matches none of the
    // expected modes.
    const auto modeOf = [](const QString &path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0u;
    };
    // With no retry allowed, this peer leaves a part file of 295910 bytes behind, made by the
    // download itself.
    respondFor(PeerBehaviour::NoLength4097Short);
    {
        ModelDownloader downloader({m_peer->url(u"/a/model.gguf"_s), m_finalPath, m_content.size()},
                                   fastSettings(0), [] { return false; });
        QCOMPARE(run(downloader).end, ModelDownloadEnd::Failed);
    }
    QCOMPARE(modeOf(folder), 0700u);
    QCOMPARE(modeOf(m_partPath), 0600u);

    // Resumed, or already complete and moved into place without a request.
    respondFor(PeerBehaviour::ServeRanges);
    // 1000 bytes are continued with a range request; the full 300007 need only the move. Both ways
    // must end with mode 0600.
    for (const qsizetype oldPart : {qsizetype(1000), m_content.size()})
    {
        // Clears the previous round's model, so the mode read below belongs to this round's file.
        QFile::remove(m_finalPath);
        QVERIFY(writeFile(m_partPath, m_content.left(oldPart)));
        // Qt keeps one hex digit each for owner, user, group and others, so this is mode 0644
        // whatever the umask gave the new file.
        QVERIFY(QFile::setPermissions(m_partPath, QFileDevice::Permissions(0x6644)));
        ModelDownloader downloader({m_peer->url(u"/a/model.gguf"_s), m_finalPath, m_content.size()},
                                   fastSettings(0), [] { return false; });
        QCOMPARE(run(downloader).end, ModelDownloadEnd::Complete);
        QCOMPARE(modeOf(m_finalPath), 0600u);
    }
}

void TestModelDownloader::rateWindowsReportTheRate()
{
    // Ten pieces 60 ms apart: the windows close every 250 ms or more.
    m_peer->respond = [this](int, const FaultPeer::Request &, QSslSocket *socket) {
        socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n" + lengthHeader(m_content.size()) + "\r\n\r\n");
        // 300007 / 10 + 1 = 30001, so nine pieces carry 270009 bytes and the tenth the last 29998;
        // mid() stops at the end of the content.
        const qsizetype piece = m_content.size() / 10 + 1;
        for (int i = 0; i < 10; ++i)
            QTimer::singleShot(60 * i, socket, [this, socket, piece, i] {
                socket->write(m_content.mid(i * piece, piece));
                // Closes after the last piece; disconnectFromHost() first sends what is still
                // waiting to be written.
                if (i == 9)
                    socket->disconnectFromHost();
            });
    };
    ModelDownloader downloader({m_peer->url(u"/a/model.gguf"_s), m_finalPath, m_content.size()}, fastSettings(0),
                               [] { return false; });
    QSignalSpy rates(&downloader, &ModelDownloader::rateMeasured);
    const Outcome outcome = run(downloader);
    QCOMPARE(outcome.end, ModelDownloadEnd::Complete);
    // The pieces span 9 × 60 = 540 ms, room for two windows of 250 ms; a third is allowed for a
    // slow machine.
    QVERIFY2(rates.size() >= 1 && rates.size() <= 3, qPrintable(QString::number(rates.size())));
    for (const QList<QVariant> &sample : std::as_const(rates))
    {
        QVERIFY(sample.at(0).toDouble() > 0.0);
        // The second value is the time-left text, which has a colon in its minutes form as well as
        // with hours.
        QVERIFY(sample.at(1).toString().contains(u':'));
    }
}

// Gives the tests an event loop without needing a display. The .moc below is included because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestModelDownloader)
#include "testmodeldownloader.moc"
