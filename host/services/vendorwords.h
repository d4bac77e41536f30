#pragma once

#include <array>

// Words that mark a discrete graphics adapter, tested in this order.
inline constexpr std::array<const char *, 5> GpuVendorWords = {"NVIDIA", "GeForce", "RTX", "GTX", "Radeon"};
