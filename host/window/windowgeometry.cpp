#include "windowgeometry.h"

#include <cmath>

namespace
{
    int scaled(int logical, qreal scale)
    {
        return static_cast<int>(std::trunc(logical * scale));
    }
}

QRect ScaleWindowRect(QPoint logicalOrigin, QSize logicalSize, qreal dpi)
{
    const qreal scale = dpi / 96.0;
    return {scaled(logicalOrigin.x(), scale), scaled(logicalOrigin.y(), scale), scaled(logicalSize.width(), scale),
            scaled(logicalSize.height(), scale)};
}
