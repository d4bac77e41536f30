/*
 * Draws a glyph word as a layered square. The word is unpacked into fields that pick two palette
 * colours and switch rays, dots and the inner ring, while the symbol text is looked up from the
 * word itself. Layers go from back to front, so the disc must precede its rings and the text.
 * Positions scale with the shorter side, but pen widths, corner radius and small insets stay
 * fixed.
 */
#include "shell/glyphs/mosaiqsquarepainter.h"

#include <algorithm>
#include <array>
#include <numbers>

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "shell/glyphs/glyphpalette.h"

namespace
{
    // Ray i points this many degrees clockwise from "right": ray 0 is up,
    // and they go round clockwise (screen y grows downwards).
    constexpr std::array<double, 8> kRayDegrees = {-90, -45, 0, 45, 90, 135, 180, -135};
    constexpr double kCornerRadius = 10.0;
    constexpr double kFrameWidth = 2.0;
    constexpr double kLitRayWidth = 2.4;
    constexpr double kUnlitRayWidth = 0.9;
    constexpr double kUnlitDotWidth = 0.8;
    constexpr double kRingWidth = 1.7;
    constexpr double kInnerRingWidth = 1.0;
    constexpr double kInnerRingInset = 2.8;
    constexpr int kRingFieldDrawn = 1;

    QColor paletteColour(int index)
    {
        // Clamping keeps the lookup inside the table: 16 reads entry 15 and -1 reads entry 0.
        return QColor::fromRgba(GlyphPalette::kColours[std::clamp(index, 0, 15)]);
    }

    // Corners and edge midpoints, clockwise from the top-left corner.
    QPointF dotPosition(int i, double s)
    {
        // With s = 100, d is 11, so point 2 is (89, 11). The index is unchecked and must stay
        // within 0 to 7.
        const double d = 0.11 * s;
        const std::array<QPointF, 8> points = {
            QPointF(d, d),         QPointF(s / 2, d),     QPointF(s - d, d), QPointF(s - d, s / 2),
            QPointF(s - d, s - d), QPointF(s / 2, s - d), QPointF(d, s - d), QPointF(d, s / 2),
        };
        return points[i];
    }

    void strokeCircle(QPainter &painter, QPointF centre, double radius, const QColor &colour, double width)
    {
        painter.setPen(QPen(colour, width));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, radius, radius);
    }

    void fillCircle(QPainter &painter, QPointF centre, double radius, const QColor &colour)
    {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(centre, radius, radius);
    }
}

void MosaiqSquarePainter::paint(QPainter &painter, QSizeF size) const
{
    // A size of 120 by 100 gives s = 100 and centre (50, 50), so the square sits at the top-left.
    // An empty size returns before any painter state is saved.
    const double s = std::min(size.width(), size.height());
    if (s <= 0)
        return;
    const GlyphFields fields = unpackGlyph(m_word);
    const QColor frame = paletteColour(fields.frame);
    const QColor accent = paletteColour(fields.accent);
    const QPointF centre(s / 2, s / 2);
    const double c = 0.21 * s;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    QPainterPath tile;
    tile.addRoundedRect(QRectF(0, 0, s, s), kCornerRadius, kCornerRadius);
    painter.fillPath(tile, QColor::fromRgba(GlyphPalette::kTile));
    painter.strokePath(tile, QPen(frame, kFrameWidth));

    for (int i = 0; i < 8; ++i)
    {
        const double radians = kRayDegrees[i] * std::numbers::pi / 180.0;
        const QPointF direction(std::cos(radians), std::sin(radians));
        // Bit i lights ray i: a field of 5 has bits 0 and 2 set, lighting up and right.
        const bool lit = (fields.rays >> i) & 1;
        QPen pen(lit ? accent : QColor::fromRgba(GlyphPalette::kUnlitRay), lit ? kLitRayWidth : kUnlitRayWidth);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // The direction has unit length, so at s = 100 each ray runs from 23 to 39 units from the
        // centre, starting just outside the disc.
        painter.drawLine(centre + direction * (c + 2), centre + direction * (0.39 * s));
    }

    for (int i = 0; i < 8; ++i)
    {
        if ((fields.dots >> i) & 1)
            fillCircle(painter, dotPosition(i, s), 0.048 * s, frame);
        else
            strokeCircle(painter, dotPosition(i, s), 0.028 * s, QColor::fromRgba(GlyphPalette::kUnlitDot),
                         kUnlitDotWidth);
    }

    fillCircle(painter, centre, c, QColor::fromRgba(GlyphPalette::kDisc));
    strokeCircle(painter, centre, c, frame, kRingWidth);
    if (fields.ring == kRingFieldDrawn)
        strokeCircle(painter, centre, c - kInnerRingInset, accent, kInnerRingWidth);

    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    // QFont needs a positive pixel size, and s = 2 would round to 0 without the minimum.
    font.setPixelSize(std::max(1, qRound(0.19 * s)));
    font.setWeight(QFont::ExtraBold);
    const QFontMetricsF metrics(font);
    const QString symbol(glyphSymbol(m_word));
    // The laid-out box (advance by line height) is centred on the centre.
    const double width = metrics.horizontalAdvance(symbol);
    const double height = metrics.ascent() + metrics.descent();
    painter.setFont(font);
    painter.setPen(frame);
    // drawText takes the baseline, not the top of the box, hence the added ascent: centre 50,
    // ascent 15 and descent 4 put it at 55.5.
    painter.drawText(QPointF(centre.x() - width / 2, centre.y() - height / 2 + metrics.ascent()), symbol);

    painter.restore();
}
