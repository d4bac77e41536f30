#pragma once

#include <QString>

class CorvaneMainShellState;

// The top bar's device line: machine and processor on the left...
QString deviceNameText(const CorvaneMainShellState &state);
// ...storage, memory and languages on the right.
QString deviceFiguresText(const CorvaneMainShellState &state);
