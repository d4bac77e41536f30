#pragma once

#include <QList>
#include <QString>
#include <QTest>

// Texts a turn may hold, for the tests of its UTF-8 store: each must come
// back exactly from the store, the session file and a streamed answer.
namespace TurnTextTable
{
    struct Row
    {
        const char *name;
        QString text;
    };

    inline QString longMixedText()
    {
        // About 1 MB of UTF-8: every width of character, line breaks, a
        // surrogate pair at the end of each block.
        using namespace Qt::Literals::StringLiterals;
        return u"plain words \u00e9\u00df \u4e2d\u6587 \U0001F9E0\r\n"_s.repeated(40000);
    }

    inline QList<Row> rows()
    {
        using namespace Qt::Literals::StringLiterals;
        return {
            {"ascii", u"The model reads the question."_s},
            {"empty", QString()},
            {"one character", u"x"_s},
            {"two-byte", u"caf\u00e9 na\u00efve \u00fcber"_s},
            {"three-byte", u"\u4e2d\u6587\u2603\u20ac"_s},
            {"surrogate pairs", u"\U0001F600\U0001F9E0 mind \U0001D11E"_s},
            {"emoji sequence", u"\U0001F468\u200D\U0001F469\u200D\U0001F467 family"_s},
            {"CR LF", u"line one\r\nline two\r\n\r\n"_s},
            {"tabs and quotes", u"\t\"quoted\" \\ back\\slash\n"_s},
            {"NUL inside", u"before"_s + QChar(u'\0') + u"after"_s},
            {"leading byte order mark", QChar(0xFEFF) + u"marked"_s},
            {"byte order mark inside", u"mid"_s + QChar(0xFEFF) + u"dle"_s},
            {"Unicode spaces only", u"\u3000\u00a0\u2003 \n"_s},
            {"spaces around text", u"  \n text \t"_s},
            {"think tags", u"<think>plan it</think>\n\nThe answer."_s},
            {"long mixed", longMixedText()},
        };
    }

    // The rows as a data function's table, in one QString column.
    inline void addRows(const char *column)
    {
        QTest::addColumn<QString>(column);
        for (const Row &row : rows())
            QTest::newRow(row.name) << row.text;
    }
}
