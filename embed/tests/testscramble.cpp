#include <QTest>

#include <vector>

#include "embed/devicechannelnames.h"
#include "embed/scramble.h"

namespace
{
    std::vector<quint8> bytesOf(const QByteArray &text)
    {
        return std::vector<quint8>(text.cbegin(), text.cend());
    }
}

class TestScramble final : public QObject
{
    Q_OBJECT

private slots:
    void isItsOwnInverse_data()
    {
        QTest::addColumn<int>("length");
        for (const int length : {0, 1, 71, 72, 73, 150})
            QTest::addRow("%d bytes", length) << length;
    }

    void isItsOwnInverse()
    {
        QFETCH(int, length);
        QByteArray clear(length, Qt::Uninitialized);
        for (int i = 0; i < length; ++i)
            clear[i] = static_cast<char>('a' + i % 26);

        const QByteArray stored = Embed::unscrambleBytes(bytesOf(clear));
        QCOMPARE(stored.size(), clear.size());
        if (length > 0)
            QVERIFY(stored != clear);
        QCOMPARE(Embed::unscrambleBytes(bytesOf(stored)), clear);
    }

    // Pins the routine: a stored list of zeros shows table XOR position terms,
    // so any copy of the routine elsewhere can be checked against these bytes.
    void goldenBytes()
    {
        std::vector<quint8> zeros(73, 0);
        const QByteArray mask = Embed::unscrambleBytes(zeros);
        QCOMPARE(mask.left(5).toHex(), QByteArray("95a6d3717d"));
        QCOMPARE(mask.mid(72, 1).toHex(), QByteArray("1f"));
    }

    // Past 72 bytes the table starts over but the position terms do not, so a
    // repeated clear text must not repeat in the stored list.
    void wrapsTheTableNotThePositionTerms()
    {
        const QByteArray clear(144, 'q');
        const QByteArray stored = Embed::unscrambleBytes(bytesOf(clear));
        QVERIFY(stored.left(72) != stored.mid(72));
    }

    void malformedUtf8BecomesReplacement()
    {
        const QByteArray stored = Embed::unscrambleBytes(bytesOf(QByteArray("\xff", 1)));
        QCOMPARE(Embed::unscramble(bytesOf(stored)), QString(QChar::ReplacementCharacter));
    }

    // The names the host and the UI both build from the stored bytes: golden
    // values, so a changed table or routine cannot slip through with the
    // right lengths.
    void deviceNamesDecodeToTheirGoldenTexts()
    {
        QCOMPARE(Embed::deviceChannelName(), QStringLiteral("corvane.os/device_channel_v72"));
        QCOMPARE(Embed::deviceStatsAlias(), QStringLiteral("readSystemStats_g72"));
        QCOMPARE(Embed::deviceStatsShortAlias(), QStringLiteral("cvReadHostStats"));
    }
};

QTEST_APPLESS_MAIN(TestScramble)
#include "testscramble.moc"
