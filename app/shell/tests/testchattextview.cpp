// A chat text view with a long text: it goes in in steps, breaks a run
// without line breaks into bounded lines of the document, and still keeps the
// text's own line breaks and copies the text exactly as given.
#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "shell/views/chattextview.h"
#include "viewcopy.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // A run without spaces or line breaks whose every stretch is found once.
    QString numberedRun(int numbers)
    {
        QString run;
        for (int i = 0; i < numbers; ++i)
            run += u"%1"_s.arg(i, 7, 10, QChar(u'0'));
        return run;
    }


    // The document's blocks make up the text's lines in order: a line may be
    // cut into several blocks, never two lines put into one; and no block is
    // longer than a piece or starts inside a surrogate pair.
    QString blocksAgainstLines(const QTextDocument &document, const QString &text)
    {
        const QStringList lines = text.split(QRegularExpression(u"\r\n|\r|\n|\u2029"_s));
        qsizetype line = 0;
        QString gathered;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        {
            const QString shown = block.text();
            if (shown.size() > ShownPieces::kPieceChars)
                return u"a block of %1 characters"_s.arg(shown.size());
            if (!shown.isEmpty() && shown.front().isLowSurrogate())
                return u"a block starts inside a surrogate pair"_s;
            if (line >= lines.size())
                return u"more blocks than lines"_s;
            if (shown.isEmpty() && !lines.at(line).isEmpty())
                return u"an empty line added before line %1"_s.arg(line);
            gathered += shown;
            if (!lines.at(line).startsWith(gathered))
                return u"line %1 differs at its %2th character"_s.arg(line).arg(gathered.size());
            if (gathered.size() == lines.at(line).size())
            {
                gathered.clear();
                ++line;
            }
        }
        return line == lines.size() ? QString() : u"%1 of %2 lines shown"_s.arg(line).arg(lines.size());
    }
}

class TestChatTextView final : public QObject
{
    Q_OBJECT

private slots:
    void aLongTextKeepsItsLinesAndCopiesExactly_data();
    void aLongTextKeepsItsLinesAndCopiesExactly();
    void aSelectionAcrossACutCopiesExactly();
    void aNewWidthLaysTheTextOutAgainInSteps();
};

void TestChatTextView::aLongTextKeepsItsLinesAndCopiesExactly_data()
{
    QTest::addColumn<QString>("text");
    // What the view showed before: the text's beginnings as an answer
    // arrives, or another turn's text in a reused bubble.
    QTest::addColumn<QStringList>("before");
    const QString word(1024 * 1024, u'x');
    const QString lines = u"first line\nsecond line\n"_s + numberedRun(20000) + u"\nlast line\r\nafter a CR LF\rafter a CR\r\r\nafter CR CR LF\n\n"_s
        + QString(30000, u'y') + u"\u2029after a paragraph end"_s;
    QString words;
    while (words.size() < 300000)
        words += u"a paragraph of words without a line break "_s;
    const auto beginnings = [](const QString &text, const QList<qsizetype> &ends) {
        QStringList shown;
        for (const qsizetype end : ends)
            shown << text.left(end);
        return shown;
    };
    QTest::newRow("a megabyte word") << word << QStringList{};
    QTest::newRow("lines and runs") << lines << QStringList{};
    QTest::newRow("one long paragraph of words") << words << QStringList{};
    // Rendered Markdown is laid out whole: with a paragraph this long it
    // shows as plain text, in steps.
    QTest::newRow("markdown with a long paragraph") << u"**Here** it is:\n"_s + numberedRun(4000) << QStringList{};
    // Pairs that straddle every piece's end.
    QTest::newRow("surrogate pairs") << u"a"_s + u"\U0001F600"_s.repeated(40000) << QStringList{};
    // Cut inside a CR LF, at a piece's end, inside a piece.
    const qsizetype crlf = lines.indexOf(u"\r\n"_s);
    QTest::newRow("lines and runs arriving")
        << lines << beginnings(lines, {25000, crlf + 1, crlf + 2, crlf + 9000, crlf + 9001, lines.size() - 5});
    QTest::newRow("a word arriving") << word << beginnings(word, {21000, 8192 * 3, 8192 * 3 + 1, 500000});
    QTest::newRow("after another long text")
        << lines << QStringList{lines.left(30000) + u"z"_s + numberedRun(9000), QString(60000, u'z')};
}

void TestChatTextView::aLongTextKeepsItsLinesAndCopiesExactly()
{
    QFETCH(QString, text);
    QFETCH(QStringList, before);
    ChatTextView view(u"bubbleText"_s, nullptr);
    view.setRendersMarkdown(true); // as an answer's view does
    view.resize(500, 300);
    for (const QString &shown : std::as_const(before))
    {
        view.setTextIfChanged(shown);
        // Partly in, or wholly.
        if (shown.size() % 2 == 0)
            QTRY_VERIFY_WITH_TIMEOUT(!view.isFilling(), 60000);
    }
    view.setTextIfChanged(text);
    QCOMPARE(view.text(), text);
    QTRY_VERIFY_WITH_TIMEOUT(!view.isFilling(), 60000);
    QCOMPARE(copiedWhole(view), text);
    const QString mismatch = blocksAgainstLines(*view.document(), text);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // Wrapped within the view.
    QVERIFY(view.document()->textWidth() <= view.viewport()->width());
    QVERIFY(view.heightForWidth(view.width()) > 20 * view.fontMetrics().lineSpacing());
}

void TestChatTextView::aSelectionAcrossACutCopiesExactly()
{
    const QString text = u"head\r\n"_s + numberedRun(5000);
    ChatTextView view(u"bubbleText"_s, nullptr);
    view.resize(500, 300);
    view.setTextIfChanged(text);
    QTRY_VERIFY_WITH_TIMEOUT(!view.isFilling(), 60000);
    // Across the CR LF: both its characters.
    QCOMPARE(copiedRange(view, 2, 9), text.mid(2, 8));
    int cuts = 0;
    for (QTextBlock block = view.document()->begin().next(); block.next().isValid(); block = block.next())
    {
        const QTextBlock after = block.next();
        const int cut = after.position() - 1; // the cut's own break
        const QString before = block.text().right(5);
        const QString next = after.text().left(5);
        QCOMPARE(copiedRange(view, cut - 5, cut + 1 + 5), before + next);
        QVERIFY(text.contains(before + next));
        // Up to the cut, and from just after it.
        QCOMPARE(copiedRange(view, cut - 5, cut), before);
        QCOMPARE(copiedRange(view, cut + 1, cut + 6), next);
        QCOMPARE(copiedRange(view, cut, cut + 6), next);
        ++cuts;
    }
    QVERIFY(cuts >= 3);
}

void TestChatTextView::aNewWidthLaysTheTextOutAgainInSteps()
{
    const QString text(1024 * 1024, u'x');
    ChatTextView view(u"bubbleText"_s, nullptr);
    view.resize(600, 300);
    view.show();
    view.setTextIfChanged(text);
    QTRY_VERIFY_WITH_TIMEOUT(!view.isFilling(), 60000);
    const int wide = view.heightForWidth(600);
    view.resize(300, 300);
    // Not laid out whole at the new width at once.
    QVERIFY(view.isFilling());
    QTRY_VERIFY_WITH_TIMEOUT(!view.isFilling(), 60000);
    QCOMPARE(view.document()->textWidth(), qreal(view.viewport()->width()));
    const int narrow = view.heightForWidth(300);
    QVERIFY2(narrow > wide * 3 / 2, qPrintable(u"%1 px at 600, %2 px at 300"_s.arg(wide).arg(narrow)));
    QCOMPARE(copiedWhole(view), text);
}

QTEST_MAIN(TestChatTextView)
#include "testchattextview.moc"
