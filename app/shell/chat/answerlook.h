#pragma once

#include <QColor>

// How a rendered answer looks on the assistant's near-black bubble (#161b22):
// links light enough to read there, fenced code on a panel of its own.
namespace AnswerLook
{
    inline const QColor kLink {0x79, 0xc0, 0xff};
    inline const QColor kCodeBackground {0x2d, 0x33, 0x3b};
}
