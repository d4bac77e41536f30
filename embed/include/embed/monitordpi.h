#pragma once

#include <QPoint>

namespace Embed
{
    // Dots per inch of the screen nearest to a point given in logical units,
    // on the scale where 96 means "no scaling" (Qt's device pixel ratio × 96).
    qreal monitorDpi(QPoint logicalPoint);
}
