// Markdown answers: which texts count as Markdown, how a chat text view
// shows them, and that copying gives the Markdown as written.
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "shell/chat/markdownanswer.h"
#include "shell/views/chattextview.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // The weight of the text at the first occurrence of `part` in the view.
    int weightAt(const ChatTextView &view, const QString &part)
    {
        // An absent text gives a null cursor, reported as -1, which no font weight equals, so the
        // comparison fails instead of reading some other character.
        const QTextCursor found = view.document()->find(part);
        if (found.isNull())
            return -1;
        QTextCursor inside(view.document());
        // A cursor's charFormat() describes the character before its position. One step past the
        // start therefore reads the first matched character; at the start itself it would read the
        // one in front of the match.
        inside.setPosition(found.selectionStart() + 1);
        return inside.charFormat().fontWeight();
    }
}

// The view tests compare two texts of one ChatTextView: the source as it was given, from text(),
// and what is on show, from toPlainText(). Rendering may change only the second, and copying has
// to find its way back to the first. Detection and the plain form are tested through
// MarkdownAnswer without a view.
class TestMarkdownAnswer final : public QObject
{
    Q_OBJECT

private slots:
    void whatCountsAsMarkdown_data();
    void whatCountsAsMarkdown();
    void aViewShowsMarkdownRenderedAndPlainTextAsIs_data();
    void aViewShowsMarkdownRenderedAndPlainTextAsIs();
    void copyingGivesTheMarkdownAsWritten_data();
    void copyingGivesTheMarkdownAsWritten();
    void plainTextAfterMarkdownCarriesNoFormat();
    void aViewThatRendersNoMarkdownShowsTheMarks();
    void theNotepadLineLosesTheMarks();
};

// The first group must be recognised. The second holds ordinary prose, sums and code whose stars
// and underscores would be damaged if they were taken as marks.
void TestMarkdownAnswer::whatCountsAsMarkdown_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("markdown");

    QTest::newRow("strong") << u"Exact result: **24**"_s << true;
    QTest::newRow("the stop mark") << u"So far.\n\n\u23f9 *[Stopped by user]*"_s << true;
    QTest::newRow("a code span") << u"Run `ls -la` there."_s << true;
    QTest::newRow("a fence") << u"Here:\n```cpp\nint x = 1;\n```"_s << true;
    // The opening fence alone is enough, so a streamed answer counts as Markdown before its code
    // block is closed.
    QTest::newRow("an unclosed fence, still streaming") << u"Here:\n```python\nprint("_s << true;
    QTest::newRow("a link") << u"See [the docs](https://example.org/a_b)."_s << true;
    QTest::newRow("strong before punctuation") << u"**Note:** it is late."_s << true;

    QTest::newRow("plain prose") << u"Hello world.\nSecond line."_s << false;
    QTest::newRow("products") << u"2 * 3 * 4 = 24"_s << false;
    // Both star pairs have a digit on each side, so the text between them is not taken as strong.
    QTest::newRow("a power") << u"2**10 = 1024 and 3**2 = 9"_s << false;
    QTest::newRow("stars between letters") << u"a*b*c"_s << false;
    QTest::newRow("a pair opened inside a word") << u"glob a**b**"_s << false;
    // Here the opening marks are in order, but a letter follows each closing one, and that rules
    // the pair out.
    QTest::newRow("a pair closed inside a word") << u"**a**b and *c*d"_s << false;
    QTest::newRow("pointers") << u"int *p = *q;"_s << false;
    // The stars before kwargs follow a blank, so they cannot close what the star before args seems
    // to open.
    QTest::newRow("star arguments") << u"def f(*args, **kwargs):"_s << false;
    // Underscores do not count as emphasis at all, which keeps identifiers whole.
    QTest::newRow("underscores") << u"snake_case_name and __init__ and _private_"_s << false;
    QTest::newRow("a star list") << u"* one\n* two"_s << false;
    QTest::newRow("a lone pair of stars") << u"** **"_s << false;
    QTest::newRow("an escaped star") << u"\\*not emphasis\\*"_s << false;
    QTest::newRow("a bracket without address") << u"[Stopped by user]"_s << false;
}

void TestMarkdownAnswer::whatCountsAsMarkdown()
{
    QFETCH(QString, text);
    QFETCH(bool, markdown);
    QCOMPARE(MarkdownAnswer::looksLikeMarkdown(text), markdown);
}

void TestMarkdownAnswer::aViewShowsMarkdownRenderedAndPlainTextAsIs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("bold"); // a part shown bold; empty: none

    QTest::newRow("strong") << u"Exact result: **24**"_s << u"Exact result: 24"_s << u"24"_s;
    // Standard Markdown would join these lines into one paragraph with blanks; here each single
    // line break has to survive.
    QTest::newRow("line breaks kept") << u"First **a**\nsecond\nthird"_s << u"First a\nsecond\nthird"_s << u"a"_s;
    // The empty line only separates two paragraphs, and toPlainText() writes one line break
    // between blocks, so two breaks in the source show as one.
    QTest::newRow("the stop mark") << u"So far.\n\n\u23f9 *[Stopped by user]*"_s
                                   << u"So far.\n\u23f9 [Stopped by user]"_s << QString();
    QTest::newRow("names keep their underscores")
        << u"**my_var_name** is `snake_case`, like __init__"_s << u"my_var_name is snake_case, like __init__"_s
        << u"my_var_name"_s;
    // Once a text counts as Markdown, its other stars still go by the word rule, so the power
    // keeps them.
    QTest::newRow("a power beside strong") << u"**Two** is 2**1"_s << u"Two is 2**1"_s << u"Two"_s;
    // The fence lines disappear, while stars and underscores inside the code are shown untouched.
    QTest::newRow("code keeps its stars") << u"Code:\n```\nint *p = *q_1;\n```"_s << u"Code:\nint *p = *q_1;"_s
                                          << QString();
    // Tags are shown as text and not interpreted; the bold comes from the stars around them.
    QTest::newRow("no HTML") << u"**<b>tag</b>**"_s << u"<b>tag</b>"_s << u"tag"_s;

    // Not Markdown: exactly as given, breaks and marks included.
    for (const QString &text : {u"int *p = *q;\n  return *p;"_s, u"a_b_c\n__init__"_s, u"* one\n* two"_s,
                                u"2 * 3 * 4\n\n\nend"_s})
        QTest::newRow(qPrintable(u"plain: "_s + text.left(8))) << text << text << QString();
}

// Checks what is shown and also that the source stays available unchanged, both from text() and
// from the sourceText property.
void TestMarkdownAnswer::aViewShowsMarkdownRenderedAndPlainTextAsIs()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(QString, bold);
    ChatTextView view(u"bubbleText"_s, nullptr);
    view.setRendersMarkdown(true);
    view.setTextIfChanged(text);
    QCOMPARE(view.toPlainText(), shown);
    QCOMPARE(view.text(), text);
    QCOMPARE(view.property("sourceText").toString(), text);
    // Rows without a bold part skip this check.
    if (!bold.isEmpty())
        QCOMPARE(weightAt(view, bold), int(QFont::Bold));
}

void TestMarkdownAnswer::copyingGivesTheMarkdownAsWritten_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("selected"); // of the shown text; empty: all of it
    QTest::addColumn<QString>("copied");

    const QString answer = u"Exact result: **24**\nUse `x_1` then *stop*."_s;
    QTest::newRow("all") << answer << QString() << answer;
    // The selection holds only the two digits, but the marks belonging to them come back in the
    // copy.
    QTest::newRow("a strong word") << answer << u"24"_s << u"**24**"_s;
    // The marks return only around the strong word, although the selection runs on into the next
    // line.
    QTest::newRow("across lines") << answer << u"24\nUse"_s << u"**24**\nUse"_s;
    QTest::newRow("a code span") << answer << u"x_1"_s << u"`x_1`"_s;
    QTest::newRow("plain words") << answer << u"result"_s << u"result"_s;
    // Text that is not Markdown is copied as selected, with its star left alone.
    QTest::newRow("plain text") << u"a_b * c"_s << u"b * c"_s << u"b * c"_s;
}

void TestMarkdownAnswer::copyingGivesTheMarkdownAsWritten()
{
    QFETCH(QString, text);
    QFETCH(QString, selected);
    QFETCH(QString, copied);
    ChatTextView view(u"bubbleText"_s, nullptr);
    view.setRendersMarkdown(true);
    view.setTextIfChanged(text);
    QTextCursor cursor(view.document());
    if (selected.isEmpty())
        cursor.select(QTextCursor::Document);
    else
    {
        // Offsets in the plain text serve as document positions, since each block boundary takes
        // one character in both. The first occurrence is used, so a row's selected text should be
        // unique.
        const qsizetype at = view.document()->toPlainText().indexOf(selected);
        QVERIFY(at >= 0);
        cursor.setPosition(int(at));
        // KeepAnchor leaves the anchor at the start of the match, so the move selects the text.
        cursor.setPosition(int(at + selected.size()), QTextCursor::KeepAnchor);
    }
    // The cursor made above is separate from the view's own, so copy() would not see its selection
    // without this.
    view.setTextCursor(cursor);
    view.copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
}

// The same view shows bold text first. A character format left over from it would make the second
// text bold too.
void TestMarkdownAnswer::plainTextAfterMarkdownCarriesNoFormat()
{
    ChatTextView view(u"bubbleText"_s, nullptr);
    view.setRendersMarkdown(true);
    view.setTextIfChanged(u"**all bold**"_s);
    view.setTextIfChanged(u"all plain"_s);
    QCOMPARE(view.toPlainText(), u"all plain"_s);
    QCOMPARE(weightAt(view, u"plain"_s), int(QFont::Normal));
}

void TestMarkdownAnswer::aViewThatRendersNoMarkdownShowsTheMarks()
{
    // A user's own text, and a view switched back: the marks show.
    ChatTextView view(u"bubbleText"_s, nullptr);
    // Rendering is off until it is asked for, so a new view shows the marks.
    view.setTextIfChanged(u"make it **bold**"_s);
    QCOMPARE(view.toPlainText(), u"make it **bold**"_s);
    // Switching must redraw the text already set, with no new call of setTextIfChanged().
    view.setRendersMarkdown(true);
    QCOMPARE(view.toPlainText(), u"make it bold"_s);
    // The marks can only come back from the stored source, because the rendered text no longer
    // holds them.
    view.setRendersMarkdown(false);
    QCOMPARE(view.toPlainText(), u"make it **bold**"_s);
}

// The same marks are removed here without any view, and text that is not Markdown passes through
// unchanged.
void TestMarkdownAnswer::theNotepadLineLosesTheMarks()
{
    QCOMPARE(MarkdownAnswer::shownPlainText(u"\u23f9 *[Stopped by user]*"_s), u"\u23f9 [Stopped by user]"_s);
    QCOMPARE(MarkdownAnswer::shownPlainText(u"2 * 3 = 6"_s), u"2 * 3 = 6"_s);
}

QTEST_MAIN(TestMarkdownAnswer)
#include "testmarkdownanswer.moc"
