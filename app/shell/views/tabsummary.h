#pragma once

#include <QStringList>

#include "shell/views/shelltabs.h"

class CorvaneMainShellState;

// What a tab shows until its own view exists: a few lines of the state that
// tab is about.
QStringList tabSummaryLines(ShellTab tab, const CorvaneMainShellState &state);
