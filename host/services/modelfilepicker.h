#pragma once

#include <functional>

#include <QString>

class QWidget;

// The open-file dialog for a local model file, shown over its owner without
// a nested event loop: the choice arrives later through the callback.
class IModelFilePicker
{
public:
    virtual ~IModelFilePicker() = default;
    // Calls `chosen` exactly once with the full path, or an empty text when
    // the dialog was cancelled. The dialog opens in `startFolder`.
    virtual void PickModelFile(QWidget *owner, const QString &startFolder, std::function<void(const QString &)> chosen) = 0;
};
