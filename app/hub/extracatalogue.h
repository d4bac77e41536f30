#pragma once

#include <QString>

#include "hub/hubmodelspec.h"

// Names a catalogue file whose entries follow the built-in ones; read once,
// at start-up. The file has the built-in file's form (its hide fragments are
// not used). Lets a test point the hub at a peer of its own.
inline constexpr char kExtraCatalogueVariable[] = "CORVANE_EXTRA_CATALOGUE";

// A catalogue is a short list of models, not a data set: a file above either
// cap is refused whole. The staging deck shows a row for every entry and the
// scan measures each one's file, so start-up grows with every entry.
inline constexpr qint64 kExtraCatalogueMaxBytes = 256 * 1024;
inline constexpr qsizetype kExtraCatalogueMaxEntries = 64;

// The entries of `path` whose identifiers are not among `builtIn`. Only a
// regular file is read (a link to one is followed). An unreadable, oversized
// or invalid file gives none, a warning and a DATA_FILE_REFUSED record.
HubModelList readExtraCatalogue(const QString &path, const HubModelList &builtIn);
