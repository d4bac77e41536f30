#include "qtmodelfilepicker.h"

#include <algorithm>

#include <QFileDialog>
#include <QScreen>

void QtModelFilePicker::PickModelFile(QWidget *owner, const QString &startFolder,
                                      std::function<void(const QString &)> chosen)
{
    auto *dialog = new QFileDialog(owner, QString::fromUtf8(ModelFilePickerTexts::Title), startFolder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters(
        {QString::fromUtf8(ModelFilePickerTexts::ModelFilter), QString::fromUtf8(ModelFilePickerTexts::AllFilter)});
    // Qt's default size cuts the name, size and date columns of long model
    // file names: most of the window, within the screen. The dialog's frame
    // is not known before it shows; the window's own stands in for it, so a
    // dialog as tall as the screen does not lose its bottom edge.
    const QWidget *window = owner ? owner->window() : nullptr;
    const QMargins frame = window ? QMargins(window->geometry().left() - window->frameGeometry().left(),
                                             window->geometry().top() - window->frameGeometry().top(),
                                             window->frameGeometry().right() - window->geometry().right(),
                                             window->frameGeometry().bottom() - window->geometry().bottom())
                                  : QMargins();
    const QRect screenRoom = dialog->screen() ? dialog->screen()->availableGeometry() : QRect();
    const QSize room = screenRoom.isEmpty() ? QSize(1024, 700) : screenRoom.marginsRemoved(frame).size();
    const QSize wanted = window ? window->size() * 0.85 : QSize(960, 620);
    dialog->resize(std::min(std::max(wanted.width(), 860), room.width()),
                   std::min(std::max(wanted.height(), 520), room.height()));
    // finished comes once for accept and reject alike (also when the owner
    // closes the dialog); the callback is moved out so it can run only once.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, chosen = std::move(chosen)](int outcome) mutable {
        const QStringList files = dialog->selectedFiles();
        auto answer = std::move(chosen);
        chosen = nullptr;
        if (answer)
            answer(outcome == QDialog::Accepted && !files.isEmpty() ? files.first() : QString());
    });
    dialog->open();
    // Centred over a window near the screen's edge, a dialog this large may
    // hang over it: it is moved onto the screen, frame and all.
    if (!screenRoom.isEmpty())
    {
        const QRect outer = dialog->geometry().marginsAdded(frame);
        const int x = std::clamp(outer.left(), screenRoom.left(), std::max(screenRoom.left(), screenRoom.right() + 1 - outer.width()));
        const int y = std::clamp(outer.top(), screenRoom.top(), std::max(screenRoom.top(), screenRoom.bottom() + 1 - outer.height()));
        dialog->move(x, y);
    }
}
