#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

// A rectangle given in logical units (96 dpi) as device pixels on a monitor
// of the given DPI: each coordinate times DPI / 96, cut toward zero.
QRect ScaleWindowRect(QPoint logicalOrigin, QSize logicalSize, qreal dpi);

// Room kept for the frame the desktop draws around the client area (title
// bar above, borders elsewhere), in logical units; the real frame is known
// only once the window is shown.
inline constexpr QMargins WindowFrameAllowance {8, 32, 8, 8};

// The client rectangle (logical units) the window opens with on a screen
// whose available area is `available`: the asked-for one when it and the
// frame allowance below and to its right fit; otherwise shrunk to the area
// less the whole allowance and moved inside it, so no edge (and not the input
// bar at the bottom) is off the screen.
QRect FitWindowRect(const QRect &wanted, const QRect &available, const QMargins &frame = WindowFrameAllowance);
