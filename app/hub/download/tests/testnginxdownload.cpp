// The downloader against nginx over TLS: a real server's ranges, redirects
// and certificate checks.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "hub/download/modeldownloader.h"
#include "nginxpeer.h"
#include "testauthority.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // 5,255,225 bytes, an odd number, so a transfer in blocks of any even size ends with a partial
    // block.
    constexpr qsizetype kServedBytes = 5 * 1024 * 1024 + 12345;

    // A file that can't be opened reads as empty, which still fails the comparison with the served
    // bytes, since those are never empty.
    QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The parent folder must already exist, because QFile doesn't create it. A short write counts
    // as failure.
    bool writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }
}

// QSignalSpy keeps signal arguments as QVariant, and the test takes this type back out of one.
Q_DECLARE_METATYPE(ModelDownloadEnd)

class TestNginxDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void downloads_data();
    void downloads();

private:
    QTemporaryDir m_dir;
    TestAuthority m_authority;
    // Declared after m_dir, whose folder it works in, so it is also destroyed before that folder
    // is removed.
    std::unique_ptr<NginxPeer> m_nginx;
    QByteArray m_served;
    std::unique_ptr<QTemporaryDir> m_models;
};

// A failed check here makes Qt Test skip the data rows. The authority has to exist before the
// server starts, because start() takes it.
void TestNginxDownload::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY(QDir().mkpath(m_dir.path() + u"/tls"_s));
    m_authority = TestAuthority::create(m_dir.path() + u"/tls"_s, &error);
    QVERIFY2(!m_authority.caCertPath.isEmpty(), qPrintable(error));
    m_nginx = std::make_unique<NginxPeer>(m_dir.path() + u"/nginx"_s);
    QVERIFY2(m_nginx->start(m_authority, &error), qPrintable(error));
    m_served.resize(kServedBytes);
    // Neighbouring bytes differ (the first three are 0, 187, 119) and byte 1000 is 154, so a
    // resumed part joined at the wrong place, such as offset 0, fails the final comparison.
    for (qsizetype i = 0; i < m_served.size(); ++i)
        m_served[i] = char((i * 2654435761u) >> 13);
    QVERIFY(writeFile(m_nginx->wwwFolder() + u"/files/model.gguf"_s, m_served));
}

void TestNginxDownload::cleanupTestCase()
{
    m_nginx.reset();
}

// Runs before each data row, so a part or finished file left by one row can't change the next.
void TestNginxDownload::init()
{
    m_models = std::make_unique<QTemporaryDir>();
    QVERIFY(m_models->isValid());
}

// A partBytes of 0 means no part file is laid down. The logged text holds the request line, the
// Range header ("-" when none was sent) and the status.
void TestNginxDownload::downloads_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("partBytes");
    QTest::addColumn<QString>("logged"); // what the access log shows for the first request

    QTest::newRow("fresh") << u"/files/model.gguf"_s << 0 << u"GET /files/model.gguf HTTP/1.1 \"-\" 200"_s;
    QTest::newRow("resume from a 1,000-byte part")
        << u"/files/model.gguf"_s << 1000 << u"GET /files/model.gguf HTTP/1.1 \"bytes=1000-\" 206"_s;
    QTest::newRow("302 keeps the range")
        << u"/moved/model.gguf"_s << 1000 << u"GET /moved/model.gguf HTTP/1.1 \"bytes=1000-\" 302"_s;
}

void TestNginxDownload::downloads()
{
    QFETCH(QString, path);
    QFETCH(int, partBytes);
    QFETCH(QString, logged);

    const QString finalPath = m_models->path() + u"/models/model.gguf"_s;
    QVERIFY(QDir().mkpath(m_models->path() + u"/models"_s));
    // The part is a true prefix of the served file, so resuming at 1000 leaves 5,254,225 bytes to
    // fetch.
    if (partBytes > 0)
        QVERIFY(writeFile(finalPath + u".part"_s, m_served.left(partBytes)));
    // All rows share one server and its log, so each row looks only at what was added after this
    // point.
    const qsizetype logBefore = m_nginx->accessLog().size();

    ModelDownloadSettings settings;
    settings.maxRetries = 0;
    settings.tlsConfiguration = m_authority.clientConfiguration();
    ModelDownloader downloader({m_nginx->url(path), finalPath, m_served.size()}, settings, [] { return false; });
    // Attached before start(), so that no emission goes unrecorded.
    QSignalSpy finished(&downloader, &ModelDownloader::finished);
    downloader.start();
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.at(0).at(0).value<ModelDownloadEnd>(), ModelDownloadEnd::Complete);
    QVERIFY(!QFile::exists(finalPath + u".part"_s));
    QVERIFY(readFile(finalPath) == m_served);

    // nginx writes a request's log line once it has sent the reply, which can
    // be just after the client has read the last byte: wait for the line.
    const auto log = [&] { return m_nginx->accessLog().mid(logBefore); };
    QTRY_VERIFY2_WITH_TIMEOUT(log().startsWith(logged), qPrintable(log()), 10000);
    // The redirected request is logged after the 302 line, hence a search instead of a prefix
    // test. It must still carry the range.
    if (path.startsWith(u"/moved/"_s))
        QTRY_VERIFY2_WITH_TIMEOUT(log().contains(u"GET /files/model.gguf HTTP/1.1 \"bytes=1000-\" 206"_s),
                                  qPrintable(log()), 10000);
}

QTEST_GUILESS_MAIN(TestNginxDownload)
#include "testnginxdownload.moc"
