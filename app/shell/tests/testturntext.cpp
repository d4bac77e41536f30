// The UTF-8 store of a turn's text: what goes in comes back exactly, and
// what it tells without converting agrees with the converted text.
#include <QTest>

#include "shell/records/turntext.h"
#include "turntexttable.h"

using namespace Qt::Literals::StringLiterals;

class TestTurnText : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        TurnTextTable::addRows("text");
    }
    void roundTrip()
    {
        QFETCH(QString, text);
        const TurnText stored(text);
        QCOMPARE(stored.toString(), text);
        QCOMPARE(stored.utf8(), text.toUtf8());
        QCOMPARE(stored.isEmpty(), text.isEmpty());
        QCOMPARE(stored.isBlank(), text.trimmed().isEmpty());
        QCOMPARE(stored.utf16Size(), text.size());
        QCOMPARE(stored.lineBreaks(), text.count(u'\n'));
        QVERIFY(stored == text);
        QVERIFY(!(stored == text + u'.'));
        // The encoder's three-bytes-a-character reserve is not kept.
        QVERIFY2(stored.utf8().capacity() <= stored.utf8().size() + 16,
                 qPrintable(u"capacity %1 for %2 bytes"_s.arg(stored.utf8().capacity()).arg(stored.utf8().size())));
        // The bytes as the file reads them give the same text.
        const TurnText read = TurnText::fromUtf8(text.toUtf8());
        QCOMPARE(read.toString(), text);
        QCOMPARE(read.utf16Size(), text.size());
        QCOMPARE(read.lineBreaks(), text.count(u'\n'));
    }

    void unpairedSurrogatesAreDroppedAsTheFileAlwaysDropped()
    {
        const QString lone = u"a"_s + QChar(0xD800) + u"b"_s + QChar(0xDC00) + u"c"_s + QChar(0xD83D);
        const TurnText stored(lone);
        QCOMPARE(stored.utf8(), QByteArray::fromStdString(lone.toStdString()));
        QCOMPARE(stored.toString(), u"abc"_s);
        // A pair stays whole.
        QCOMPARE(TurnText(u"\U0001F600"_s).utf8(), QByteArray("\xF0\x9F\x98\x80"));
    }

    void equality()
    {
        const TurnText a(u"same text"_s);
        const TurnText shared = a;
        QVERIFY(shared.utf8().constData() == a.utf8().constData());
        QVERIFY(shared == a);
        QVERIFY(TurnText(u"same text"_s) == a);
        QVERIFY(!(TurnText(u"same texT"_s) == a)); // same size, other bytes
        QVERIFY(!(TurnText(u"same tex"_s) == a));
        QVERIFY(TurnText() == TurnText(QString()));
        QVERIFY(TurnText(u"\u00e9"_s) == u"\u00e9"_s);
        QVERIFY(!(TurnText(u"e"_s) == u"\u00e9"_s));
    }

    void blankIsDecidedWithoutMissingAnySpace_data()
    {
        QTest::addColumn<QString>("text");
        // Every character QChar::isSpace() accepts below U+3001, alone and
        // beside a visible one.
        for (char32_t c = 0; c <= 0x3000; ++c)
        {
            const QString one = QString::fromUcs4(&c, 1);
            if (QChar::isSpace(c) || c < 0x80)
                QTest::addRow("U+%04X", unsigned(c)) << one;
        }
    }
    void blankIsDecidedWithoutMissingAnySpace()
    {
        QFETCH(QString, text);
        QCOMPARE(TurnText(text).isBlank(), text.trimmed().isEmpty());
        QCOMPARE(TurnText(text + text).isBlank(), text.trimmed().isEmpty());
        QVERIFY(!TurnText(text + u"x"_s).isBlank());
        QVERIFY(!TurnText(u"\u3000"_s + text + u"\u4e2d"_s).isBlank());
    }
};

QTEST_GUILESS_MAIN(TestTurnText)
#include "testturntext.moc"
