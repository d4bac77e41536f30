#include <QTest>

#include "window/titlebartheme.h"
#include "window/windowgeometry.h"

class TestWindowGeometry final : public QObject
{
    Q_OBJECT

private slots:
    void scaling_data()
    {
        QTest::addColumn<qreal>("dpi");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("96 dpi") << 96.0 << QRect(40, 30, 1360, 880);
        QTest::newRow("120 dpi cuts 37.5 to 37") << 120.0 << QRect(50, 37, 1700, 1100);
        QTest::newRow("144 dpi") << 144.0 << QRect(60, 45, 2040, 1320);
        QTest::newRow("192 dpi") << 192.0 << QRect(80, 60, 2720, 1760);
        QTest::newRow("108 dpi cuts toward zero") << 108.0 << QRect(45, 33, 1530, 990);
    }

    void scaling()
    {
        QFETCH(qreal, dpi);
        QFETCH(QRect, expected);
        QCOMPARE(ScaleWindowRect(QPoint(40, 30), QSize(1360, 880), dpi), expected);
    }

    void titleBarScheme()
    {
        QCOMPARE(TitleBarSchemeFor(0), std::optional(Qt::ColorScheme::Dark));
        QCOMPARE(TitleBarSchemeFor(1), std::optional(Qt::ColorScheme::Light));
        QCOMPARE(TitleBarSchemeFor(7), std::optional(Qt::ColorScheme::Light));
        QCOMPARE(TitleBarSchemeFor(std::nullopt), std::nullopt);
    }
};

QTEST_APPLESS_MAIN(TestWindowGeometry)
#include "testwindowgeometry.moc"
