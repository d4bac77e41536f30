/*
 * Holds one painter value per widget: setWord replaces it and requests an update only when the new
 * painter says a repaint is due, and paintEvent delegates drawing to it.
 */
#include "shell/glyphs/glyphsquare.h"

#include <QPainter>

GlyphSquare::GlyphSquare(int side, GlyphWord word, QWidget *parent)
    : QWidget(parent)
    , m_side(side)
    , m_painter(word)
{
    setFixedSize(side, side);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void GlyphSquare::setWord(GlyphWord word)
{
    const MosaiqSquarePainter next(word);
    if (!next.shouldRepaint(m_painter))
        return;
    m_painter = next;
    update();
}

void GlyphSquare::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    m_painter.paint(painter, size());
}
