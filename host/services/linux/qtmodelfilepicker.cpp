#include "qtmodelfilepicker.h"

#include <QFileDialog>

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
