#pragma once

#include <QString>

// The cheap first look at a model file before anything offers it: the
// fixed header every GGUF file starts with (magic, version, counts). A file
// that fails it never loads, so it is no candidate for any automatic choice
// and the views say why in words a user can act on. Passing says only that
// the loader will read the file, not that the model in it is sound.
namespace GgufHeader
{
    // Empty when the header is sound, else why the file cannot be loaded
    // (a sentence without the file's name).
    QString refusal(const QString &path);
}
