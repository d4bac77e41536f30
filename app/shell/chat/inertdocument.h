#pragma once

#include <QTextDocument>

// A model's answer names files and addresses (`![a](/dev/zero)`, a FIFO,
// `file:///etc/...`, `qrc:`, `http:`); showing it must never open, read or
// decode any of them. Qt's documents fetch what their layout asks for: a
// local path is opened with QFile and read whole, on the UI thread.
namespace InertResources
{
    // What every fetch of a resource of this kind gets: no data, yet a
    // value, so that Qt does not go on to read the file itself. An image is
    // one blank pixel: for no image at all, Qt's layout loads the file by
    // its name.
    QVariant nothing(int type);
}

// A document of its own (measuring, plain-text reading) that fetches nothing.
class InertTextDocument final : public QTextDocument
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InertTextDocument)

public:
    explicit InertTextDocument(QObject *parent = nullptr);

protected:
    QVariant loadResource(int type, const QUrl &name) override;
};
