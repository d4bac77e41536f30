#pragma once

#include <array>

// Kernel drivers that only drive a firmware or virtual framebuffer: the Linux
// kin of a basic display adapter.
inline constexpr std::array<const char *, 8> BasicDisplayDrivers = {
    "simpledrm", "simple-framebuffer", "efifb", "vesafb", "ofdrm", "vkms", "bochs-drm", "cirrus-qemu",
};
