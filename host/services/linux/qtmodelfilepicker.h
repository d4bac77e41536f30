#pragma once

#include "../modelfilepicker.h"

// Qt's own (not the platform's) open-file dialog, window-modal over its owner
// and opened with open(), so the host's event loop keeps running while it is
// up and no loop nests inside the channel call that asked for it.
class QtModelFilePicker final : public IModelFilePicker
{
public:
    void PickModelFile(QWidget *owner, const QString &startFolder, std::function<void(const QString &)> chosen) override;
};

namespace ModelFilePickerTexts
{
    inline constexpr char Title[] = "Select Local GGUF Model (Official Hugging Face / BYOM)";
    inline constexpr char ModelFilter[] = "GGUF model files (*.gguf)";
    inline constexpr char AllFilter[] = "All Files (*)";
}
