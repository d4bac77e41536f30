#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// A rectangle given in logical units (96 dpi) as device pixels on a monitor
// of the given DPI: each coordinate times DPI / 96, cut toward zero.
QRect ScaleWindowRect(QPoint logicalOrigin, QSize logicalSize, qreal dpi);
