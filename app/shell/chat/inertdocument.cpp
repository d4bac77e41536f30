#include "shell/chat/inertdocument.h"

#include <QByteArray>
#include <QImage>

QVariant InertResources::nothing(int type)
{
    if (type == QTextDocument::ImageResource)
    {
        QImage blank(1, 1, QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        return blank;
    }
    // An empty byte array, not a null variant: for a null one Qt's document
    // opens the named file itself.
    return QVariant(QByteArray());
}

InertTextDocument::InertTextDocument(QObject *parent)
    : QTextDocument(parent)
{
}

QVariant InertTextDocument::loadResource(int type, const QUrl &)
{
    return InertResources::nothing(type);
}
