#pragma once

#include <QString>

#include "hub/hubmodelspec.h"

// Names a catalogue file whose entries follow the built-in ones; read once,
// at start-up. The file has the built-in file's form (its hide fragments are
// not used). Lets a test point the hub at a peer of its own.
inline constexpr char kExtraCatalogueVariable[] = "CORVANE_EXTRA_CATALOGUE";

// The entries of `path` whose identifiers are not among `builtIn`; an
// unreadable or invalid file gives none (and a warning naming the problem).
HubModelList readExtraCatalogue(const QString &path, const HubModelList &builtIn);
