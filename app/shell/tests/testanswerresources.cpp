// Answers that name files and addresses (a model may echo any document):
// shown, measured, painted, copied and read for the notepad line, nothing they
// name is opened, read or decoded, and showing them ends. A watch sees every
// open in a folder of bait files, a FIFO's writer sees a reader come (and
// lets it go, so that a broken view fails instead of hanging), and a sentry
// stops the process at once should it hold /dev/zero or grow by two
// gigabytes (a broken view would read it until memory runs out).
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QTextTable>

#include "shell/chat/inertdocument.h"
#include "shell/chat/markdownanswer.h"
#include "shell/views/chattextview.h"
#include "viewcopy.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // Showing any one answer, on a busy machine under the sanitizers: a view
    // that read an endless file or waited on a FIFO would take far longer
    // (or for ever).
    constexpr qint64 kShowBoundMs = 20000;

    qint64 residentBytes()
    {
        QFile statm(u"/proc/self/statm"_s);
        if (!statm.open(QIODevice::ReadOnly))
            return 0;
        const QList<QByteArray> fields = statm.readAll().split(' ');
        return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
    }

    // Runs `step` again and again, a moment apart, on a thread of its own
    // until it is destroyed.
    class Repeating
    {
    public:
        explicit Repeating(std::function<void()> step)
            : m_thread([this, step = std::move(step)] {
                while (!m_stop)
                {
                    step();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            })
        {
        }
        ~Repeating()
        {
            m_stop = true;
            m_thread.join();
        }

    private:
        std::atomic<bool> m_stop {false};
        std::thread m_thread;
    };

    // Stops the process should it hold an endless file open or grow by two
    // gigabytes within a test, and notes any file of the bait folder it holds.
    class Sentry
    {
    public:
        explicit Sentry(const QString &baitFolder)
            : m_baitFolder(baitFolder.toLocal8Bit())
            , m_startBytes(residentBytes())
        {
        }
        // Bait files seen held since the last call; growth counts from now.
        int takeHeldBait()
        {
            m_startBytes = residentBytes();
            return m_heldBait.exchange(0);
        }

    private:
        void look()
        {
            const QDir fds(u"/proc/self/fd"_s);
            for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files))
            {
                char target[4096];
                const QByteArray link = fds.filePath(fd).toLocal8Bit();
                const ssize_t size = readlink(link.constData(), target, sizeof target - 1);
                if (size <= 0)
                    continue;
                const QByteArray held(target, size);
                if (held == "/dev/zero")
                    qFatal("an answer's resource: the process opened /dev/zero");
                if (held.startsWith(m_baitFolder))
                    ++m_heldBait;
            }
            if (residentBytes() - m_startBytes > 2048LL * 1024 * 1024)
                qFatal("an answer's resource: the process grew by two gigabytes");
        }

        const QByteArray m_baitFolder;
        std::atomic<qint64> m_startBytes;
        std::atomic<int> m_heldBait {0};
        Repeating m_watch {[this] { look(); }};
    };

    // Opens the FIFO's writing end whenever a reader waits on it: counts the
    // reader and closes at once, so that the reader sees an empty file.
    class FifoWriter
    {
    public:
        explicit FifoWriter(QByteArray path)
            : m_path(std::move(path))
        {
        }
        // Readers seen since the last call.
        int takeReaders() { return m_readers.exchange(0); }

    private:
        void offer()
        {
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
            {
                ++m_readers;
                ::close(fd);
            }
        }

        const QByteArray m_path;
        std::atomic<int> m_readers {0};
        Repeating m_writer {[this] { offer(); }};
    };

    // What an answer may name, in every form a Markdown image or link takes.
    struct Address
    {
        const char *name;
        QString address;
    };

    QString onePixelPngAsData()
    {
        QImage pixel(1, 1, QImage::Format_RGB32);
        pixel.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        pixel.save(&buffer, "PNG");
        return u"data:image/png;base64,"_s + QString::fromLatin1(png.toBase64());
    }

    QList<Address> addresses(const QString &bait)
    {
        const QString qtImage = u"qt-project.org/styles/commonstyle/images/file-16.png"_s;
        return {
            {"absolute path", bait + u"/pic.png"_s},
            {"file url", u"file://"_s + bait + u"/pic.png"_s},
            {"file url with a host", u"file://localhost"_s + bait + u"/pic.png"_s},
            {"percent-encoded file url", u"file://"_s + bait + u"/p%69c.png"_s},
            {"relative path", u"pic.png"_s},
            {"relative path up and down", u"./sub/../pic.png"_s},
            {"relative path into a folder", u"sub/pic.png"_s},
            {"a page", bait + u"/page.html"_s},
            {"a style sheet", bait + u"/look.css"_s},
            {"fifo", bait + u"/fifo"_s},
            {"fifo as file url", u"file://"_s + bait + u"/fifo"_s},
            {"relative fifo", u"fifo"_s},
            {"dev zero", u"/dev/zero"_s},
            {"dev zero as file url", u"file:///dev/zero"_s},
            {"a link to dev zero", bait + u"/zero"_s},
            {"qrc", u"qrc:/"_s + qtImage},
            {"qrc short", u":/"_s + qtImage},
            {"http", u"http://127.0.0.1:9/pic.png"_s},
            {"https", u"https://example.org/pic.png"_s},
            {"data", onePixelPngAsData()},
        };
    }

    // Every place an image may stand in an answer; %1 is the address. Each
    // answer has a mark that makes it Markdown.
    struct Placement
    {
        const char *name;
        QString markdown;
        QString shownAlt; // what shows of the image (Qt drops one without alt text)
    };

    QList<Placement> placements()
    {
        return {
            {"inline", u"**Look:** ![a cat](%1) here."_s, u"a cat"_s},
            {"a paragraph of its own", u"**Look:**\n\n![a cat](%1)\n\nDone."_s, u"a cat"_s},
            {"inside a link", u"**Look:** [![a cat](%1)](https://example.org/)"_s, u"a cat"_s},
            {"in a table cell", u"| a | b |\n|---|---|\n| ![a cat](%1) | **x** |"_s, u"a cat"_s},
            {"in a list item", u"1. **one** ![a cat](%1)\n2. two"_s, u"a cat"_s},
            {"in a heading", u"# ![a cat](%1)\n\n**x**"_s, u"a cat"_s},
            {"by reference", u"**Look:** ![a cat][pic]\n\n[pic]: <%1>"_s, u"a cat"_s},
            {"in angle brackets", u"**Look:** ![a cat](<%1>)"_s, u"a cat"_s},
            {"with a title", u"**Look:** ![a cat](<%1> \"title\")"_s, u"a cat"_s},
            {"emphasis in its alt", u"**Look:** ![a *big* cat](%1)"_s, u"a big cat"_s},
            {"without alt text", u"**Look:** ![](%1)"_s, QString()},
            {"twice in a row", u"**Look:** ![a cat](%1)![a cat](%1)"_s, u"a cata cat"_s},
            {"a link to it", u"**Look:** [the cat](%1)"_s, u"the cat"_s},
            {"among code", u"**Look:** `![a cat](%1)`\n```\n![a cat](%1)\n```"_s, QString()},
        };
    }

    // An answer's view in a window of its own, shown.
    struct AnswerWindow
    {
        AnswerWindow()
            : view(new ChatTextView(u"bubbleText"_s, &window))
        {
            view->setRendersMarkdown(true);
            window.resize(520, 400);
            window.show();
        }
        QWidget window;
        ChatTextView *view;
    };

    QStringList objectCharacters(const QTextDocument &document)
    {
        QStringList found;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        {
            for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it)
            {
                if (it.fragment().charFormat().isImageFormat())
                    found << it.fragment().charFormat().toImageFormat().name();
            }
        }
        return found;
    }
}

class TestAnswerResources final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void anAnswerFetchesNothingItNames_data();
    void anAnswerFetchesNothingItNames();
    void theViewAndItsDocumentsFetchNoKindOfResource_data();
    void theViewAndItsDocumentsFetchNoKindOfResource();
    void aHugeTableShowsAsWrittenAtOnce_data();
    void aHugeTableShowsAsWrittenAtOnce();

private:
    // The names of bait files opened since the last call.
    QStringList baitOpened();
    void render(ChatTextView &view, const QString &text);

    QTemporaryDir m_bait;
    QString m_startFolder;
    int m_inotify = -1;
    std::unique_ptr<FifoWriter> m_fifo;
    std::unique_ptr<Sentry> m_sentry;
};

void TestAnswerResources::initTestCase()
{
    QVERIFY(m_bait.isValid());
    const QDir bait(m_bait.path());
    QVERIFY(bait.mkdir(u"sub"_s));
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::green);
    for (const QString &name : {u"pic.png"_s, u"sub/pic.png"_s, u"sub/pic one.png"_s})
        QVERIFY(picture.save(bait.filePath(name), "PNG"));
    for (const QString &name : {u"page.html"_s, u"look.css"_s})
    {
        QFile file(bait.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<p>bait</p>");
    }
    const QByteArray fifo = bait.filePath(u"fifo"_s).toLocal8Bit();
    QCOMPARE(mkfifo(fifo.constData(), 0600), 0);
    QVERIFY(QFile::link(u"/dev/zero"_s, bait.filePath(u"zero"_s)));

    m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(m_inotify >= 0);
    for (const QString &folder : {bait.path(), bait.filePath(u"sub"_s)})
        QVERIFY(inotify_add_watch(m_inotify, folder.toLocal8Bit().constData(), IN_OPEN | IN_ACCESS) >= 0);
    m_fifo = std::make_unique<FifoWriter>(fifo);
    m_sentry = std::make_unique<Sentry>(bait.path());
    // Relative addresses resolve against the working folder.
    m_startFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(bait.path()));
    baitOpened();
}

void TestAnswerResources::cleanupTestCase()
{
    QDir::setCurrent(m_startFolder);
    m_sentry.reset();
    m_fifo.reset();
    if (m_inotify >= 0)
        ::close(m_inotify);
}

void TestAnswerResources::init()
{
    baitOpened();
    m_fifo->takeReaders();
    m_sentry->takeHeldBait();
}

QStringList TestAnswerResources::baitOpened()
{
    QStringList opened;
    alignas(inotify_event) char buffer[8192];
    for (;;)
    {
        const ssize_t size = ::read(m_inotify, buffer, sizeof buffer);
        if (size <= 0)
            break;
        for (ssize_t at = 0; at < size;)
        {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // The folder's own opens are listings (a file dialog, QDir); a
            // file opened has a name.
            if (event->len > 0)
                opened << QString::fromLocal8Bit(event->name);
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return opened;
}

void TestAnswerResources::render(ChatTextView &view, const QString &text)
{
    view.setTextIfChanged(text);
    view.resize(480, view.heightForWidth(480));
    view.document()->size(); // laid out
    view.grab();             // and painted
    copiedWhole(view);
    MarkdownAnswer::shownPlainText(text); // the notepad line
}

void TestAnswerResources::anAnswerFetchesNothingItNames_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shownAlt");
    for (const Address &address : addresses(m_bait.path()))
    {
        for (const Placement &placement : placements())
        {
            QTest::addRow("%s, %s", address.name, placement.name)
                << address.address << placement.markdown.arg(address.address)
                << placement.shownAlt;
        }
    }
}

void TestAnswerResources::anAnswerFetchesNothingItNames()
{
    QFETCH(QString, address);
    QFETCH(QString, text);
    QFETCH(QString, shownAlt);
    QVERIFY(MarkdownAnswer::looksLikeMarkdown(text));

    AnswerWindow shown;
    ChatTextView *view = shown.view;
    QElapsedTimer timer;
    timer.start();
    render(*view, text);
    // Once more, at another width, in a bubble view reused for it.
    view->resize(300, view->heightForWidth(300));
    view->grab();
    const qint64 ms = timer.elapsed();

    // Rendered into a document of Qt's own, laid out as it fills and
    // fetching as Qt does: the rendering alone names nothing to fetch.
    QTextDocument own;
    own.setPageSize(QSizeF(400, 100000));
    own.documentLayout();
    MarkdownAnswer::showRendered(own, text);
    own.size();
    QCOMPARE(objectCharacters(own), QStringList{});

    QCOMPARE(baitOpened(), QStringList{});
    QCOMPARE(m_fifo->takeReaders(), 0);
    QCOMPARE(m_sentry->takeHeldBait(), 0);
    QVERIFY2(ms < kShowBoundMs, qPrintable(u"%1 ms"_s.arg(ms)));
    // Shown as words, the image gone; copied as written.
    QCOMPARE(objectCharacters(*view->document()), QStringList{});
    QVERIFY(!view->document()->toPlainText().contains(QChar::ObjectReplacementCharacter));
    if (!shownAlt.isEmpty())
        QVERIFY2(view->document()->toPlainText().contains(shownAlt), qPrintable(view->document()->toPlainText()));
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    QVERIFY(!MarkdownAnswer::shownPlainText(text).contains(QChar::ObjectReplacementCharacter));
}

void TestAnswerResources::theViewAndItsDocumentsFetchNoKindOfResource_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("kind");
    const QList<std::pair<const char *, int>> kinds = {
        {"image", QTextDocument::ImageResource},   {"page", QTextDocument::HtmlResource},
        {"style sheet", QTextDocument::StyleSheetResource}, {"markdown", QTextDocument::MarkdownResource},
        {"user kind", QTextDocument::UserResource},
    };
    for (const Address &address : addresses(m_bait.path()))
    {
        for (const auto &[kindName, kind] : kinds)
            QTest::addRow("%s, %s", address.name, kindName) << address.address << kind;
    }
}

// Whatever a document asks of the view or of a document of its own (what a
// future layout, an HTML copy or a style might ask), nothing is fetched.
void TestAnswerResources::theViewAndItsDocumentsFetchNoKindOfResource()
{
    QFETCH(QString, address);
    QFETCH(int, kind);
    const QUrl url(address);
    ChatTextView view(u"bubbleText"_s, nullptr);
    view.setRendersMarkdown(true);
    view.setTextIfChanged(u"**an answer**"_s);
    InertTextDocument own;
    MarkdownAnswer::showRendered(own, u"**an answer**"_s);
    for (QTextDocument *document : {view.document(), static_cast<QTextDocument *>(&own)})
    {
        const QVariant fetched = document->resource(kind, url);
        QVERIFY2(fetched.toByteArray().isEmpty(), qPrintable(u"%1 bytes"_s.arg(fetched.toByteArray().size())));
        // At most one blank pixel (Qt loads the file itself for no image).
        const QImage image = fetched.value<QImage>();
        QVERIFY(image.isNull() || (image.size() == QSize(1, 1) && image.pixelColor(0, 0).alpha() == 0));
        if (kind != QTextDocument::ImageResource)
            continue;
        // An image object put in by other means, laid out and painted: Qt's
        // layout loads a file by its name when the fetch gives no image.
        QTextImageFormat object;
        object.setName(address);
        QTextCursor(document).insertImage(object);
        document->setPageSize(QSizeF(400, 100000));
        document->size();
        QImage canvas(400, 200, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&canvas);
        document->drawContents(&painter);
    }
    view.resize(400, 200);
    view.grab();
    QCOMPARE(baitOpened(), QStringList{});
    QCOMPARE(m_fifo->takeReaders(), 0);
    QCOMPARE(m_sentry->takeHeldBait(), 0);
}

void TestAnswerResources::aHugeTableShowsAsWrittenAtOnce_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("bars"); // how the cells are written
    QTest::addColumn<bool>("rendered");
    // Short cells: a table of 10,000 rows within the length rendered at all.
    for (const QString &bars : {u"| %1 | %2 |"_s, u"|%1|%2|"_s, u"%1|%2"_s})
    {
        QTest::addRow("100 rows %s", qPrintable(bars)) << 100 << bars << true;
        QTest::addRow("200 rows %s", qPrintable(bars)) << 200 << bars << true;
        QTest::addRow("201 rows %s", qPrintable(bars)) << 201 << bars << false;
        QTest::addRow("10000 rows %s", qPrintable(bars)) << 10000 << bars << false;
        QTest::addRow("100000 rows %s", qPrintable(bars)) << 100000 << bars << false;
    }
}

void TestAnswerResources::aHugeTableShowsAsWrittenAtOnce()
{
    QFETCH(int, rows);
    QFETCH(QString, bars);
    QFETCH(bool, rendered);
    // A header row, its rule, and `rows` rows more.
    QString text = u"**Results:**\n\n"_s + bars.arg(u"n"_s, u"mod"_s) + u"\n"_s + bars.arg(u"---"_s, u"---"_s);
    for (int row = 0; row < rows - 2; ++row)
        text += u'\n' + bars.arg(row % 100).arg(row % 7);

    AnswerWindow shown;
    ChatTextView *view = shown.view;
    QElapsedTimer timer;
    timer.start();
    view->setTextIfChanged(text);
    view->resize(480, 300);
    view->heightForWidth(480);
    view->grab();
    const qint64 ms = timer.elapsed();
    qInfo("%d rows shown and laid out in %lld ms", rows, ms);
    QVERIFY2(ms < kShowBoundMs, qPrintable(u"%1 ms"_s.arg(ms)));

    bool hasTable = false;
    for (QTextBlock block = view->document()->begin(); block.isValid() && !hasTable; block = block.next())
        hasTable = QTextCursor(block).currentTable() != nullptr;
    QCOMPARE(hasTable, rendered);
    QCOMPARE(MarkdownAnswer::hasTableTooLongToRender(text), !rendered);
    QTRY_VERIFY_WITH_TIMEOUT(!view->isFilling(), 60000);
    QCOMPARE(copiedWhole(*view), text);
    QCOMPARE(MarkdownAnswer::shownPlainText(text) == text, !rendered);
    if (rows == 10000 || rows == 200)
    {
        // For a person to look at: the table rendered, and one too long for it.
        const QString dir = QStringLiteral(CORVANE_BUILD_DIR "/screenshots");
        QVERIFY(QDir().mkpath(dir));
        const QString path = dir + u"/answer-table-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u'%').remove(u'|') + u".png"_s;
        QVERIFY2(shown.window.grab().save(path), qPrintable(path));
    }
}

QTEST_MAIN(TestAnswerResources)
#include "testanswerresources.moc"
