// Rendered answers a user meets and copies from: code fenced inside a list
// item shows as written, a partial copy keeps every letter up to its end
// (doubled ones too), and a table written with or without spaces around its
// bars copies the cells selected.
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QTextCursor>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>

#include "shell/chat/markdownanswer.h"
#include "shell/views/chattextview.h"
#include "viewcopy.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // Copies the `occurrence`th appearance of `selected` in the shown text.
    QString copiedPart(ChatTextView &view, const QString &selected, int occurrence = 0)
    {
        // The plain text has one character for each document position, with block ends shown as
        // line feeds, so an index found here can be handed on as a cursor position.
        const QString shown = view.document()->toPlainText();
        // Starting at -1 makes the first search begin at 0, and each further one begins a
        // character after the last hit. With "boo" and occurrence 1, the first hit lies inside
        // "book" and the second is the word itself.
        qsizetype at = -1;
        for (int i = 0; i <= occurrence; ++i)
            at = shown.indexOf(selected, at + 1);
        // The returned message can't equal an expected copy, so the caller's comparison fails and
        // prints the whole shown text.
        if (at < 0)
            return u"<%1 not shown in %2>"_s.arg(selected, shown);
        return copiedRange(view, int(at), int(at + selected.size()));
    }

    // Builds a fenced block whose three lines share one indent, as a fence inside a list item
    // needs. It ends without a line feed, so a caller that appends more Markdown has to start it
    // with one.
    QString fence(int indent, const QString &marks, const QString &code)
    {
        const QString pad(indent, u' ');
        return pad + marks + u'\n' + pad + code + u'\n' + pad + marks;
    }
}

// Qt Test runs each function once for every row its _data twin adds, and QFETCH finds the columns
// by name. A renamed column must therefore be changed in both.
class TestMarkdownCopy final : public QObject
{
    Q_OBJECT

private slots:
    void codeShowsAsWrittenWhereverItIsFenced_data();
    void codeShowsAsWrittenWhereverItIsFenced();
    void aPartialCopyKeepsEveryLetter_data();
    void aPartialCopyKeepsEveryLetter();
    void aTableCopiesTheSelectedCells_data();
    void aTableCopiesTheSelectedCells();
};

void TestMarkdownCopy::codeShowsAsWrittenWhereverItIsFenced_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("code"); // shown as a line, exactly
    // Nearly every character here could be taken for markup: underscores, a double asterisk, a
    // lone one, a hash and two blanks in a row. If the line were parsed as prose, it would no
    // longer match.
    const QString code = u"my_var = 2**10  # snake_case_name *p"_s;
    // Markdown lets a fence stand up to three blanks in; at four, the top level would read it as
    // indented code. Four indents with three kinds of marks give twelve rows.
    for (int indent = 0; indent <= 3; ++indent)
    {
        for (const QString &marks : {u"```"_s, u"~~~"_s, u"````"_s})
        {
            QTest::addRow("fence %s indented %d", qPrintable(marks), indent)
                << u"**Run:**\n"_s + fence(indent, marks, code) << code;
        }
    }
    // Where a user meets it: code under a step of a numbered list.
    QTest::newRow("in a numbered list item")
        << u"1. Set it:\n"_s + fence(3, u"```"_s, code) + u"\n2. Run **it**."_s << code;
    // The indent follows the width of the item's marker: "10. " takes four columns where "1. "
    // takes three, so the fence needs four blanks to belong to this item.
    QTest::newRow("in a list item numbered 10")
        << u"10. Set it:\n"_s + fence(4, u"```"_s, code) + u"\n11. Run **it**."_s << code;
    // The inner bullet starts at column two and its text at column four, hence the indent of four.
    QTest::newRow("in a nested list") << u"- **Setup**\n  - set it:\n"_s + fence(4, u"```"_s, code) << code;
    QTest::newRow("in a bullet item") << u"- Set it:\n"_s + fence(2, u"~~~"_s, code) + u"\n- **done**"_s << code;
}

void TestMarkdownCopy::codeShowsAsWrittenWhereverItIsFenced()
{
    QFETCH(QString, text);
    QFETCH(QString, code);
    ChatTextView view(u"bubbleText"_s, nullptr);
    view.setRendersMarkdown(true);
    view.setTextIfChanged(text);
    // Splitting into lines makes the check strict: contains() on the list matches only a whole
    // line, so a leftover indent or a lost blank fails it.
    const QStringList shown = view.document()->toPlainText().split(u'\n');
    QVERIFY2(shown.contains(code), qPrintable(shown.join(u" | "_s)));
    QCOMPARE(copiedPart(view, code), code);
}

void TestMarkdownCopy::aPartialCopyKeepsEveryLetter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<QString>("copied");
    // The selected text is looked up in what is shown, without marks, while the expected copy is
    // Markdown. Where the two columns differ, the copy has to bring the marks back.
    const QString answer = u"**Note:** the book is too good to miss, boo!\nSee `address` and 1000 *more* apples."_s;
    // Ending on a doubled letter or digit, starting on one, holding one.
    QTest::newRow("ends on a doubled letter") << answer << u"boo"_s << 0 << u"boo"_s;
    QTest::newRow("a word ending doubled") << answer << u"too"_s << 0 << u"too"_s;
    QTest::newRow("the last word") << answer << u"boo"_s << 1 << u"boo"_s;
    QTest::newRow("across words") << answer << u"too good"_s << 0 << u"too good"_s;
    QTest::newRow("doubled inside code") << answer << u"address"_s << 0 << u"`address`"_s;
    QTest::newRow("doubled digits") << answer << u"1000"_s << 0 << u"1000"_s;
    // "apples" is the plain word after the emphasised "more", so no asterisk may come along.
    QTest::newRow("doubled inside emphasis") << answer << u"apples"_s << 0 << u"apples"_s;
    QTest::newRow("starting on a doubled letter") << answer << u"ood to"_s << 0 << u"ood to"_s;
    QTest::newRow("a strong word with a double") << u"It is **good** now."_s << u"good"_s << 0 << u"**good**"_s;
    // Three of four equal letters are selected, so the end of the copy can't be told from the
    // letters alone, only from their number.
    QTest::newRow("all letters alike") << u"**Say:** aaaa bbbb"_s << u"aaa"_s << 0 << u"aaa"_s;
}

void TestMarkdownCopy::aPartialCopyKeepsEveryLetter()
{
    QFETCH(QString, text);
    QFETCH(QString, selected);
    QFETCH(int, occurrence);
    QFETCH(QString, copied);
    ChatTextView view(u"bubbleText"_s, nullptr);
    view.setRendersMarkdown(true);
    view.setTextIfChanged(text);
    QCOMPARE(copiedPart(view, selected, occurrence), copied);
}

void TestMarkdownCopy::aTableCopiesTheSelectedCells_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<QStringList>>("cells"); // as written, row by row
    QTest::addColumn<QString>("bar");              // between two cells
    // The cells contain one another: "2" is part of "22", and "t" occurs in "item" and "tea". A
    // copy that looked its cell up by text could land in the wrong one.
    const QList<QStringList> prices = {
        {u"item"_s, u"price"_s}, {u"tea"_s, u"2"_s}, {u"coffee"_s, u"3"_s}, {u"cocoa"_s, u"22"_s}, {u"t"_s, u"**t**"_s}};
    // Here are cells of dashes that resemble the delimiter row, runs such as 1, 11 and 111, and a
    // row of three equal cells, so only a cell's place tells it apart.
    const QList<QStringList> tricky = {{u"a"_s, u"b"_s, u"c"_s},    {u"x"_s, u"-"_s, u"--"_s},
                                       {u"x y"_s, u"1"_s, u"b"_s},  {u"1"_s, u"11"_s, u"111"_s},
                                       {u"ab"_s, u"ba"_s, u"aab"_s}, {u"c"_s, u"c"_s, u"c"_s}};
    const auto written = [](const QList<QStringList> &rows, const QString &bar, bool outer) {
        QString text = u"**Table:**\n\n"_s;
        // For the cells a, b and c, the bar " | " with outer bars gives "| a | b | c |", and "|"
        // gives "|a|b|c|". The blank inside each outer bar is added only if the bar has one on
        // that side.
        const auto line = [&](const QStringList &cells) {
            const QString inner = cells.join(bar);
            return outer ? bar.trimmed() + (bar.startsWith(u' ') ? u" "_s : QString()) + inner
                    + (bar.endsWith(u' ') ? u" "_s : QString()) + bar.trimmed()
                         : inner;
        };
        // The delimiter row gets as many cells as the header, without which Markdown doesn't see a
        // table.
        text += line(rows[0]) + u'\n' + line(QStringList(rows[0].size(), u"---"_s));
        for (qsizetype row = 1; row < rows.size(); ++row)
            text += u'\n' + line(rows[row]);
        return text + u"\n\nAfter the table."_s;
    };
    for (const auto &[name, rows] : {std::pair{"prices", prices}, std::pair{"tricky", tricky}})
    {
        QTest::addRow("%s spaced", name) << written(rows, u" | "_s, true) << rows << u" | "_s;
        QTest::addRow("%s tight", name) << written(rows, u"|"_s, true) << rows << u"|"_s;
        QTest::addRow("%s tight without outer bars", name) << written(rows, u"|"_s, false) << rows << u"|"_s;
        QTest::addRow("%s spaced without outer bars", name) << written(rows, u" | "_s, false) << rows << u" | "_s;
    }
}

// Every cell copied alone, as the reader selects it (its shown text), and
// every row from its first cell to its last.
void TestMarkdownCopy::aTableCopiesTheSelectedCells()
{
    QFETCH(QString, text);
    QFETCH(QList<QStringList>, cells);
    QFETCH(QString, bar);
    ChatTextView view(u"bubbleText"_s, nullptr);
    view.setRendersMarkdown(true);
    view.setTextIfChanged(text);
    // currentTable() is null for a block outside any table, so the walk passes the opening prose
    // and stops at the first block inside one.
    QTextTable *table = nullptr;
    for (QTextBlock block = view.document()->begin(); block.isValid() && !table; block = block.next())
        table = QTextCursor(block).currentTable();
    QVERIFY(table);
    // The delimiter row isn't a row of the shown table, so the counts agree. This check also keeps
    // the cells[row] lookups below within range.
    QCOMPARE(table->rows(), cells.size());
    const auto copy = [&](int from, int to) { return copiedRange(view, from, to); };
    // Mismatches are gathered and reported together at the end, so one run shows every cell that
    // went wrong.
    QStringList wrong;
    for (int row = 0; row < table->rows(); ++row)
    {
        for (int column = 0; column < table->columns(); ++column)
        {
            const QTextTableCell cell = table->cellAt(row, column);
            const QString copied = copy(cell.firstCursorPosition().position(), cell.lastCursorPosition().position());
            if (copied != cells[row][column])
                wrong << u"(%1,%2) %3 copied as %4"_s.arg(row).arg(column).arg(cells[row][column], copied);
        }
        // The expected row is its cells joined by the bar as written, without the outer bars,
        // since the selection starts and ends inside cells.
        const QString copied = copy(table->cellAt(row, 0).firstCursorPosition().position(),
                                    table->cellAt(row, table->columns() - 1).lastCursorPosition().position());
        if (copied != cells[row].join(bar))
            wrong << u"row %1 copied as %2"_s.arg(row).arg(copied);
    }
    // A block of cells: the last two columns of the rows after the header.
    const int last = table->columns() - 1;
    // In the three-column table this runs from column 1 of row 1 to column 2 of the last row, so
    // "1", "11", "111" must give "11" and "111" with a bar between. In the two-column table it
    // covers whole rows.
    const QString block = copy(table->cellAt(1, last - 1).firstCursorPosition().position(),
                               table->cellAt(table->rows() - 1, last).lastCursorPosition().position());
    QStringList blockRows;
    for (qsizetype row = 1; row < cells.size(); ++row)
        blockRows << cells[row].mid(last - 1).join(bar);
    if (block != blockRows.join(u'\n'))
        wrong << u"the block copied as %1"_s.arg(block);
    // Into the table from the prose before it, and out of it into the prose
    // after: the table comes whole, as written.
    const QString into = copy(2, table->cellAt(1, 1).firstCursorPosition().position() + 1);
    // characterCount() includes the final block end, so the last cursor position is one less than
    // it. Stopping three before that drops "le." and leaves "After the tab".
    const QString outOf = copy(table->cellAt(1, 0).firstCursorPosition().position() + 1,
                               view.document()->characterCount() - 4);
    if (!into.startsWith(u"ble:**"_s)) // from "Table:" shown
        wrong << u"into the table copied as %1"_s.arg(into);
    if (!outOf.endsWith(u"After the tab"_s))
        wrong << u"out of the table copied as %1"_s.arg(outOf);
    // Both selections end or start inside row 1, yet each must hold every row in full, the header
    // included.
    for (const QStringList &row : cells)
    {
        if (!into.contains(row.join(bar)) || !outOf.contains(row.join(bar)))
            wrong << u"row %1 lost"_s.arg(row.join(bar));
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u"; "_s)));
}

QTEST_MAIN(TestMarkdownCopy)
#include "testmarkdowncopy.moc"
