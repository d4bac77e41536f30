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
    // file names: most of the window, within the screen.
    const QWidget *window = owner ? owner->window() : nullptr;
    const QSize room = dialog->screen() ? dialog->screen()->availableGeometry().size() : QSize(1024, 700);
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
}
