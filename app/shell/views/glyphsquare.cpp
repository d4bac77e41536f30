/*
 * Paints a fixed-size square from a glyph word that is set once, at construction. Each paint
 * unpacks the word again and draws the filled frame first, so that the symbol lies on top.
 */
#include "shell/views/glyphsquare.h"

#include <QPainter>

namespace
{
    // Sixteen palette colours the frame and accent fields index.
    const QColor kPalette[16] = {
        QColor(0x58a6ff), QColor(0xf85149), QColor(0x3fb950), QColor(0xd29922), QColor(0xbc8cff), QColor(0x39c5cf),
        QColor(0xff7b72), QColor(0x7ee787), QColor(0xe3b341), QColor(0xa5d6ff), QColor(0xffa657), QColor(0xd2a8ff),
        QColor(0x56d4dd), QColor(0xf778ba), QColor(0xc9d1d9), QColor(0x8b949e),
    };
}

GlyphSquare::GlyphSquare(GlyphWord word, int side, QWidget *parent)
    : QWidget(parent)
    , m_word(word)
{
    setFixedSize(side, side);
}

void GlyphSquare::paintEvent(QPaintEvent *)
{
    const GlyphFields fields = unpackGlyph(m_word);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 3-pixel pen is centred on the outline; the 1.5 inset keeps its outer half inside the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    // The mask keeps the index within the sixteen entries: 17 would pick entry 1.
    painter.setPen(QPen(kPalette[fields.frame & 15], 3));
    painter.setBrush(QColor(0x161b22));
    painter.drawRoundedRect(box, 8, 8);
    painter.setPen(kPalette[fields.accent & 15]);
    QFont font = painter.font();
    font.setPixelSize(int(height() * 0.45));
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(box, Qt::AlignCenter, QString(glyphSymbol(m_word)));
}
