#pragma once

#include <QWidget>

#include "shell/presets/glyphword.h"

// A square that shows a glyph word: its frame and accent colours and its
// symbol. A plain stand-in until the full glyph painter draws the rays, dots
// and rings too.
class GlyphSquare final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GlyphSquare)

public:
    GlyphSquare(GlyphWord word, int side, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    GlyphWord m_word;
};
