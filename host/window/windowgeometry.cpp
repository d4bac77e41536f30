/*
 * Computes where the window goes, first fitted in logical units and then scaled to device pixels,
 * from its arguments alone.
 */
#include "windowgeometry.h"

#include <algorithm>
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

QRect FitWindowRect(const QRect &wanted, const QRect &available, const QMargins &frame)
{
    const QMargins belowRight(0, 0, frame.right(), frame.bottom());
    // Left and top are not tested, so a position closer to those edges than the frame allowance is
    // kept.
    if (available.isEmpty() || available.contains(wanted.marginsAdded(belowRight)))
        return wanted;
    const QRect room = available.marginsRemoved(frame);
    // An area smaller than the frame leaves a negative room; the size then stays at least 1 x 1.
    const QSize size = wanted.size().boundedTo(room.size()).expandedTo(QSize(1, 1));
    // Keep the asked-for position where the size allows it.
    const int x = std::clamp(wanted.x(), room.left(), std::max(room.left(), room.right() + 1 - size.width()));
    // QRect::bottom() is top + height - 1, hence the + 1. The max keeps the upper limit from
    // falling below the lower one, which std::clamp does not allow.
    const int y = std::clamp(wanted.y(), room.top(), std::max(room.top(), room.bottom() + 1 - size.height()));
    return {QPoint(x, y), size};
}
