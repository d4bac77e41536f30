#pragma once

#include <QWidget>

#include "shell/glyphs/mosaiqsquarepainter.h"

// A fixed-size square showing one glyph word. Setting the same word again
// schedules no repaint, so rebuilding a view with unchanged words is cheap.
class GlyphSquare final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GlyphSquare)

public:
    explicit GlyphSquare(int side, GlyphWord word = 0, QWidget *parent = nullptr);

    GlyphWord word() const { return m_painter.word(); }
    void setWord(GlyphWord word);

    QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_side;
    MosaiqSquarePainter m_painter;
};
