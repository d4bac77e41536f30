#pragma once

#include <QByteArrayList>

#include "embed/project.h"

// The process arguments after the program name, as the bytes they came in
// (UTF-8 on any sane Linux system); taken before Qt removes its own options.
QByteArrayList CollectCommandLineArguments(int argc, const char *const *argv);

// The project of the UI module in the "data" folder, relative to the current
// folder (the executable's folder once start-up has made it current).
Embed::Project BuildHostProject(const QByteArrayList &entryArguments);
