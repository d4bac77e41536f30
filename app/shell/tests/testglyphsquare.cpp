// Pixel probes of the glyph square painter and the square's repaint rule.
#include <QImage>
#include <QPainter>
#include <QTest>

#include "shell/glyphs/glyphpalette.h"
#include "shell/glyphs/glyphsquare.h"
#include "shell/glyphs/mosaiqsquarepainter.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // Drawn at 4 device pixels per logical pixel, so that even the thinnest
    // stroke (0.8) covers whole pixels at its centre line.
    constexpr int kScale = 4;

    // The image holds four device pixels per logical pixel, so the default 100 x 100 area becomes
    // 400 x 400. The transparent fill leaves alpha 0 wherever the painter draws nothing, which
    // nonSquareAreaDrawsAtTopLeft() relies on.
    QImage render(GlyphWord word, QSize logical = {100, 100})
    {
        QImage image(logical * kScale, QImage::Format_ARGB32_Premultiplied);
        // Set before the QPainter is opened, so that the painter works in logical coordinates
        // while image.pixel() still counts device pixels.
        image.setDevicePixelRatio(kScale);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        MosaiqSquarePainter(word).paint(painter, QSizeF(logical));
        return image;
    }

    // The colour at a logical point (the device pixel just right of and below it).
    QRgb at(const QImage &image, double x, double y)
    {
        // The product is cut to an integer, so a probe at 50 - 0.125 gives 199.5 and reads column
        // 199, the pixel just left of the centre line at 200.
        return image.pixel(int(x * kScale), int(y * kScale));
    }

    // Looks for an exact colour match, so blended edge pixels do not count. The right and bottom
    // bounds are exclusive: an area from 42 to 58 scans device pixels 168 to 231.
    bool anyPixel(const QImage &image, QRectF logicalArea, QRgb colour)
    {
        for (int y = int(logicalArea.top() * kScale); y < int(logicalArea.bottom() * kScale); ++y)
            for (int x = int(logicalArea.left() * kScale); x < int(logicalArea.right() * kScale); ++x)
                if (image.pixel(x, y) == colour)
                    return true;
        return false;
    }

    // Packs the fields as the painter reads them: accent from bit 0, dots from bit 4, rays from
    // bit 12, ring from bit 20, frame from bit 22 and symbol from bit 26. Nothing is masked, so a
    // value too wide for its field would spill into the next one.
    GlyphWord word(int symbol, int frame, int ring, int rays, int dots, int accent)
    {
        return GlyphWord(symbol) << 26 | GlyphWord(frame) << 22 | GlyphWord(ring) << 20 | GlyphWord(rays) << 12
               | GlyphWord(dots) << 4 | GlyphWord(accent);
    }

    // Counts the paint events of the widget it is installed on. It must outlive the part of the
    // test that reads the count.
    class PaintCounter : public QObject
    {
    public:
        int paints = 0;

    protected:
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                ++paints;
            // False lets the event travel on, so the widget still paints itself.
            return false;
        }
    };
}

class TestGlyphSquare : public QObject
{
    Q_OBJECT

private slots:
    void wordZeroIsUnlit();
    void litPartsTakeTheirColours_data();
    void litPartsTakeTheirColours();
    void nonSquareAreaDrawsAtTopLeft();
    void sameWordIsNotRepainted();
};

void TestGlyphSquare::wordZeroIsUnlit()
{
    // Word 0 picks colour 0 for both the frame and the accent, and leaves the ray, dot and ring
    // bits clear.
    const QImage image = render(0);
    const QRgb red = GlyphPalette::kColours[0];
    QCOMPARE(at(image, 30, 5), GlyphPalette::kTile);
    QCOMPARE(at(image, 30, 0.25), red); // the frame
    // 21.2 is about 30 times the cosine of 45 degrees, so the diagonal probe lies as far from the
    // centre (50, 50) as the two straight ones.
    for (const QPointF point : {QPointF(50, 20), QPointF(80, 50), QPointF(50 + 21.2, 50 + 21.2)})
        QCOMPARE(at(image, point.x() - 0.125, point.y()), GlyphPalette::kUnlitRay); // rays 0, 2, 3
    // Dot 0, at the top-left corner: an unlit dot is a ring only, of radius 0.028 s.
    QCOMPARE(at(image, 11, 11), GlyphPalette::kTile);
    // 2.8 is 0.028 of the side of 100, so the probe sits on the ring's stroke above the dot's
    // centre (11, 11), while the centre itself shows the tile.
    QCOMPARE(at(image, 11 - 0.125, 11 - 2.8), GlyphPalette::kUnlitDot);
    QCOMPARE(at(image, 50, 50 + 16), GlyphPalette::kDisc);
    QCOMPARE(at(image, 50 - 0.125, 50 + 21), red); // the central ring
    QCOMPARE(at(image, 50 - 0.125, 50 + 18.2), GlyphPalette::kDisc); // no inner ring
    // Searches a box instead of one point, since the exact pixels of the character's strokes are
    // not fixed here.
    QVERIFY(anyPixel(image, QRectF(42, 42, 16, 16), red)); // the symbol "0"
}

// Frame and accent take different colours in these rows, so a part painted with the wrong one of
// the two fails.
void TestGlyphSquare::litPartsTakeTheirColours_data()
{
    QTest::addColumn<GlyphWord>("word");
    QTest::addColumn<QPointF>("probe");
    QTest::addColumn<QRgb>("colour");

    const QRgb cyan = GlyphPalette::kColours[2];
    const QRgb orange = GlyphPalette::kColours[5];
    QTest::newRow("lit ray 2 points right, accent") << word(0, 0, 0, 1 << 2, 0, 2) << QPointF(80, 50 - 0.125) << cyan;
    QTest::newRow("lit ray 0 points up") << word(0, 0, 0, 1, 0, 2) << QPointF(50 - 0.125, 20) << cyan;
    QTest::newRow("lit ray 1 is up-right") << word(0, 0, 0, 1 << 1, 0, 2) << QPointF(50 + 21.2, 50 - 21.2) << cyan;
    // 0xFB sets all eight ray bits except bit 2, so only the ray under the probe stays unlit.
    QTest::newRow("unlit ray 2 with others lit") << word(0, 0, 0, 0xFB, 0, 2) << QPointF(80, 50 - 0.125)
                                                 << GlyphPalette::kUnlitRay;
    QTest::newRow("lit dot 4 bottom-right, frame") << word(0, 5, 0, 0, 1 << 4, 2) << QPointF(89, 89) << orange;
    QTest::newRow("lit dot 7 left middle") << word(0, 5, 0, 0, 1 << 7, 2) << QPointF(11, 50) << orange;
    // Only the value 1 of the two-bit ring field adds the inner ring, in the accent colour; with 2
    // and 3 the probe at 18.2 below the centre finds the bare disc.
    QTest::newRow("ring field 1 draws the inner ring") << word(0, 5, 1, 0, 0, 2) << QPointF(50 - 0.125, 50 + 18.2)
                                                       << cyan;
    QTest::newRow("ring field 2 draws none") << word(0, 5, 2, 0, 0, 2) << QPointF(50 - 0.125, 50 + 18.2)
                                             << GlyphPalette::kDisc;
    QTest::newRow("ring field 3 draws none") << word(0, 5, 3, 0, 0, 2) << QPointF(50 - 0.125, 50 + 18.2)
                                             << GlyphPalette::kDisc;
    QTest::newRow("central ring in the frame colour") << word(0, 5, 0, 0, 0, 2) << QPointF(50 - 0.125, 50 + 21)
                                                      << orange;
}

void TestGlyphSquare::litPartsTakeTheirColours()
{
    QFETCH(GlyphWord, word);
    QFETCH(QPointF, probe);
    QFETCH(QRgb, colour);
    const QImage image = render(word);
    // Compared as #rrggbb names, so a failure prints readable colours. Alpha takes no part in the
    // comparison.
    QCOMPARE(QColor(at(image, probe.x(), probe.y())).name(), QColor(colour).name());
}

void TestGlyphSquare::nonSquareAreaDrawsAtTopLeft()
{
    // The square's side is the shorter edge, here 100, so its centre is (50, 50) and x = 150 stays
    // transparent.
    const QImage wide = render(0, {200, 100});
    QCOMPARE(at(wide, 30, 5), GlyphPalette::kTile);
    QCOMPARE(qAlpha(at(wide, 150, 50)), 0); // nothing right of the square
    QCOMPARE(at(wide, 50, 50 + 16), GlyphPalette::kDisc); // centred in the square, not the area
    // Here the side is 60 and the centre (30, 30), so y = 90 lies below the square, and the disc
    // probe moves in from 16 to 10.
    const QImage tall = render(0, {60, 120});
    QCOMPARE(qAlpha(at(tall, 30, 90)), 0);
    QCOMPARE(at(tall, 30, 30 + 10), GlyphPalette::kDisc);
}

void TestGlyphSquare::sameWordIsNotRepainted()
{
    // The square starts with word 7, so the later setWord(7) changes nothing.
    GlyphSquare square(34, 7);
    PaintCounter counter;
    square.installEventFilter(&counter);
    square.show();
    QVERIFY(QTest::qWaitForWindowExposed(&square));
    QTRY_VERIFY(counter.paints > 0);
    const QImage first = square.grab().toImage();
    // Read after grab(), because grabbing renders the widget and can itself send a paint event
    // through the filter.
    const int before = counter.paints;
    square.setWord(7);
    // A repaint would be posted to the event loop and not run inside setWord(), so the loop has to
    // turn before the count proves anything.
    QTest::qWait(50);
    QCOMPARE(counter.paints, before);
    // Bit 12 is ray 0 in the layout of word(), so the picture has to differ from the first grab as
    // well.
    square.setWord(7 | 1 << 12); // one ray bit more
    QTRY_VERIFY(counter.paints > before);
    QVERIFY(square.grab().toImage() != first);
}

// The test class is declared in a .cpp file, so its moc output has to be included here for its
// meta-object to be built.
QTEST_MAIN(TestGlyphSquare)
#include "testglyphsquare.moc"
