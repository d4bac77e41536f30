/*
 * Multiplies 96 by the pixel ratio of the screen at a point, so a ratio of 1.5 gives 144; a point
 * on no screen uses the primary one.
 */
#include "embed/monitordpi.h"

#include <QGuiApplication>
#include <QScreen>

namespace Embed
{
    qreal monitorDpi(QPoint logicalPoint)
    {
        QScreen *screen = QGuiApplication::screenAt(logicalPoint);
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen)
            return 96.0;
        return 96.0 * screen->devicePixelRatio();
    }
}
