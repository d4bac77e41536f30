/*
 * Checks the arithmetic that places the host window and the choice of its title bar scheme,
 * without opening a window. The scaling and fitting rows all start from one rectangle, 1360 x 880
 * at (40, 30), and vary only the DPI or the screen's available area.
 */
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
        // The scale is 1.125, so y = 30 gives 33.75 and is cut to 33, where rounding would give
        // 34.
        QTest::newRow("108 dpi cuts toward zero") << 108.0 << QRect(45, 33, 1530, 990);
    }

    void scaling()
    {
        QFETCH(qreal, dpi);
        QFETCH(QRect, expected);
        QCOMPARE(ScaleWindowRect(QPoint(40, 30), QSize(1360, 880), dpi), expected);
    }

    void fitting_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");
        const QRect wanted(40, 30, 1360, 880);
        QTest::newRow("1920x1080 with a panel: as asked") << QRect(0, 0, 1920, 1040) << wanted;
        QTest::newRow("1600x1000: as asked") << QRect(0, 0, 1600, 1000) << wanted;
        // The limits are 40 + 1360 + 8 = 1408 and 30 + 880 + 8 = 918.
        QTest::newRow("exactly room for the lower frame") << QRect(0, 0, 1408, 918) << wanted;
        // Once it does not fit, the whole allowance counts: the height is 917 - 32 - 8 = 877 and y
        // moves from 30 to 32.
        QTest::newRow("one pixel short at the bottom") << QRect(0, 0, 1408, 917) << QRect(40, 32, 1360, 877);
        QTest::newRow("1366x768 with a panel") << QRect(0, 0, 1366, 728) << QRect(8, 32, 1350, 688);
        QTest::newRow("1080p at 150 %") << QRect(0, 0, 1280, 720) << QRect(8, 32, 1264, 680);
        QTest::newRow("panel on the left") << QRect(64, 0, 1302, 768) << QRect(72, 32, 1286, 728);
        QTest::newRow("no screen known") << QRect() << wanted;
    }

    void fitting()
    {
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        const QRect fitted = FitWindowRect(QRect(40, 30, 1360, 880), available);
        QCOMPARE(fitted, expected);
        // Only right and bottom are added, since a rectangle kept as asked may sit at y = 30,
        // inside the top allowance of 32.
        if (!available.isEmpty())
            QVERIFY(available.contains(fitted.marginsAdded(QMargins(0, 0, WindowFrameAllowance.right(), WindowFrameAllowance.bottom()))));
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
