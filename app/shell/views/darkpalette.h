#pragma once

#include <QPalette>

// The shell's dark theme.
QPalette corvaneDarkPalette();
